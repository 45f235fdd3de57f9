#include "payloads/XmlAttributeWriter.h"

#include "payloads/XmlValueCodec.h"

XmlAttributeWriter::XmlAttributeWriter(tinyxml2::XMLElement& element) : element(element) { }

void XmlAttributeWriter::text(const char* name, const wxString& value)
{
    element.SetAttribute(name, XmlValueCodec::toUtf8(value).c_str());
}

void XmlAttributeWriter::unsignedNumber(const char* name, uint32_t value)
{
    element.SetAttribute(name, XmlValueCodec::formatUnsigned(value).c_str());
}

void XmlAttributeWriter::signedNumber(const char* name, int32_t value)
{
    element.SetAttribute(name, XmlValueCodec::formatSigned(value).c_str());
}

void XmlAttributeWriter::flag(const char* name, bool value)
{
    element.SetAttribute(name, XmlValueCodec::formatFlag(value));
}

void XmlAttributeWriter::bytes(const char* name, const uint8_t* data, size_t size)
{
    element.SetAttribute(name, XmlValueCodec::base64Encode(data, size).c_str());
}

void XmlAttributeWriter::localTime(const char* name, int32_t seconds)
{
    element.SetAttribute(name, XmlValueCodec::formatLocalTime(seconds).c_str());
}
