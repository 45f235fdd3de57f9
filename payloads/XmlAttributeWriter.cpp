#include "payloads/XmlAttributeWriter.h"

#include "payloads/XmlValueCodec.h"

XmlAttributeWriter::XmlAttributeWriter(tinyxml2::XMLElement& element) : element(&element) { }

XmlAttributeWriter::XmlAttributeWriter(tinyxml2::XMLPrinter& printer) : printer(&printer) { }

void XmlAttributeWriter::set(const char* name, const char* value)
{
    if (element)
        element->SetAttribute(name, value);
    else
        printer->PushAttribute(name, value);
}

void XmlAttributeWriter::text(const char* name, const wxString& value)
{
    set(name, XmlValueCodec::toUtf8(value).c_str());
}

void XmlAttributeWriter::unsignedNumber(const char* name, uint32_t value)
{
    set(name, XmlValueCodec::formatUnsigned(value).c_str());
}

void XmlAttributeWriter::signedNumber(const char* name, int32_t value)
{
    set(name, XmlValueCodec::formatSigned(value).c_str());
}

void XmlAttributeWriter::flag(const char* name, bool value)
{
    set(name, XmlValueCodec::formatFlag(value));
}

void XmlAttributeWriter::bytes(const char* name, const uint8_t* data, size_t size)
{
    set(name, XmlValueCodec::base64Encode(data, size).c_str());
}

void XmlAttributeWriter::localTime(const char* name, int32_t seconds)
{
    set(name, XmlValueCodec::formatLocalTime(seconds).c_str());
}
