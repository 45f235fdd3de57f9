#pragma once
// Reads the attributes of one element by name with the rules every payload,
// device and connection element shares: a missing or malformed attribute
// gives 0, false, the empty text, zero bytes or "no time", never a failure.

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>

class XmlAttributeReader {
public:
    explicit XmlAttributeReader(const tinyxml2::XMLElement& element);

    wxString text(const char* name) const;
    uint8_t number8(const char* name) const;
    uint16_t number16(const char* name) const;
    int32_t number32(const char* name) const;
    // The low 8 bits of the full number, for a sign-widened byte written "%u".
    int8_t signedByte(const char* name) const;
    uint32_t address(const char* name) const;
    bool flag(const char* name) const;
    float real(const char* name) const;
    void bytes(const char* name, uint8_t* out, size_t width) const;
    int32_t localTime(const char* name) const;

private:
    // The raw UTF-8 value, or "" when the attribute is missing.
    const char* raw(const char* name) const;
    // The raw value, or "" when it is not valid UTF-8.
    const char* checked(const char* name) const;

    const tinyxml2::XMLElement& element;
};
