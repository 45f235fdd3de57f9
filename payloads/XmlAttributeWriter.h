#pragma once
// Sets the attributes of one client-state element in the forms its reader
// (XmlAttributeReader) expects; escaping happens when the document is printed.

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>

class XmlAttributeWriter {
public:
    explicit XmlAttributeWriter(tinyxml2::XMLElement& element);

    void text(const char* name, const wxString& value);
    void unsignedNumber(const char* name, uint32_t value);
    void signedNumber(const char* name, int32_t value);
    void flag(const char* name, bool value);
    void bytes(const char* name, const uint8_t* data, size_t size);
    void localTime(const char* name, int32_t seconds);

private:
    tinyxml2::XMLElement& element;
};
