/*
 * Looks up an attribute by name and hands its text to the codec for conversion. A missing
 * attribute is turned into the empty text first, so the codec is not given a null pointer. The
 * integer, address and float methods also replace invalid UTF-8 with the empty text, while the
 * others pass the raw value on.
 */
#include "payloads/XmlAttributeReader.h"

#include "payloads/XmlValueCodec.h"

// Only a reference is kept, so the element's document must outlive this reader.
XmlAttributeReader::XmlAttributeReader(const tinyxml2::XMLElement& element) : element(element) { }

const char* XmlAttributeReader::raw(const char* name) const
{
    const char* value = element.Attribute(name);
    return value != nullptr ? value : "";
}

wxString XmlAttributeReader::text(const char* name) const
{
    return XmlValueCodec::fromUtf8(raw(name));
}

// A value that is not valid UTF-8 reads as the empty text, so as 0 for every
// number, even when it starts with digits.
const char* XmlAttributeReader::checked(const char* name) const
{
    const char* value = raw(name);
    return XmlValueCodec::isValidUtf8(value) ? value : "";
}

uint8_t XmlAttributeReader::number8(const char* name) const
{
    // Narrowing drops the high bits without an error: a parsed 300 becomes 44.
    return static_cast<uint8_t>(number32(name));
}

uint16_t XmlAttributeReader::number16(const char* name) const
{
    return static_cast<uint16_t>(number32(name));
}

int32_t XmlAttributeReader::number32(const char* name) const
{
    return XmlValueCodec::parseInteger(checked(name));
}

int8_t XmlAttributeReader::signedByte(const char* name) const
{
    // A byte of -2 widened to 32 bits is written as 4294967294; its low 8 bits are 254, which the
    // cast turns back into -2.
    return static_cast<int8_t>(XmlValueCodec::parseLowBits(checked(name)));
}

uint32_t XmlAttributeReader::address(const char* name) const
{
    return XmlValueCodec::parseAddress(checked(name));
}

bool XmlAttributeReader::flag(const char* name) const
{
    return XmlValueCodec::parseFlag(raw(name));
}

float XmlAttributeReader::real(const char* name) const
{
    return XmlValueCodec::parseFloat(checked(name));
}

void XmlAttributeReader::bytes(const char* name, uint8_t* out, size_t width) const
{
    // The caller's buffer must have room for width bytes.
    XmlValueCodec::base64DecodeInto(raw(name), out, width);
}

int32_t XmlAttributeReader::localTime(const char* name) const
{
    return XmlValueCodec::parseLocalTime(raw(name));
}
