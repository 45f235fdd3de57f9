/*
 * Writes attributes either into a document element or to a streaming printer, as the constructor
 * chose. Most values are appended to a shared scratch buffer, which setScratch() passes on and
 * empties; flags and times go to set() directly.
 */
#include "payloads/XmlAttributeWriter.h"

#include "payloads/XmlValueCodec.h"

XmlAttributeWriter::XmlAttributeWriter(tinyxml2::XMLElement& element) : element(&element) { }

// The printer must have an element open, with no content yet, whenever an attribute is set.
XmlAttributeWriter::XmlAttributeWriter(tinyxml2::XMLPrinter& printer) : printer(&printer) { }

void XmlAttributeWriter::set(const char* name, const char* value)
{
    // SetAttribute replaces an attribute of the same name, but PushAttribute writes a second one,
    // so with a printer a name may be used once per element.
    if (element)
        element->SetAttribute(name, value);
    else
        printer->PushAttribute(name, value);
}

void XmlAttributeWriter::setScratch(const char* name)
{
    set(name, scratch.c_str());
    // The codec appends, so without this a 5 written after a 12 would come out as 125.
    scratch.clear();
}

void XmlAttributeWriter::text(const char* name, const wxString& value)
{
    XmlValueCodec::appendXmlText(value, scratch);
    setScratch(name);
}

void XmlAttributeWriter::unsignedNumber(const char* name, uint32_t value)
{
    XmlValueCodec::appendUnsigned(value, scratch);
    setScratch(name);
}

void XmlAttributeWriter::signedNumber(const char* name, int32_t value)
{
    XmlValueCodec::appendSigned(value, scratch);
    setScratch(name);
}

void XmlAttributeWriter::flag(const char* name, bool value)
{
    set(name, XmlValueCodec::formatFlag(value));
}

void XmlAttributeWriter::bytes(const char* name, const uint8_t* data, size_t size)
{
    XmlValueCodec::appendBase64(data, size, scratch);
    setScratch(name);
}

void XmlAttributeWriter::localTime(const char* name, int32_t seconds)
{
    set(name, XmlValueCodec::formatLocalTime(seconds).c_str());
}
