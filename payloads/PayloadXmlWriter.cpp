/*
 * Builds the element in the printer's memory: the constructor opens the tag, each value call
 * pushes one attribute, and finish() closes the tag and converts the UTF-8 buffer. Attributes can
 * only be pushed while the tag is open, so none may follow finish().
 */
#include "payloads/PayloadXmlWriter.h"

#include "payloads/XmlValueCodec.h"

PayloadXmlWriter::PayloadXmlWriter(const char* elementName) : printer(nullptr, false, 0)
{
    printer.OpenElement(elementName, false);
}

void PayloadXmlWriter::eventId(int id)
{
    signedNumber("eventId", id);
}

void PayloadXmlWriter::text(const char* name, const wxString& value)
{
    // The temporary UTF-8 string lives until the statement ends, which is enough because the
    // printer copies the characters.
    printer.PushAttribute(name, XmlValueCodec::toUtf8(value).c_str());
}

void PayloadXmlWriter::unsignedNumber(const char* name, uint32_t value)
{
    printer.PushAttribute(name, XmlValueCodec::formatUnsigned(value).c_str());
}

void PayloadXmlWriter::signedNumber(const char* name, int32_t value)
{
    printer.PushAttribute(name, XmlValueCodec::formatSigned(value).c_str());
}

void PayloadXmlWriter::flag(const char* name, bool value)
{
    printer.PushAttribute(name, XmlValueCodec::formatFlag(value));
}

void PayloadXmlWriter::real(const char* name, float value)
{
    printer.PushAttribute(name, XmlValueCodec::formatFloat(value).c_str());
}

wxString PayloadXmlWriter::finish()
{
    printer.CloseElement(false);
    return XmlValueCodec::fromUtf8(printer.CStr());
}
