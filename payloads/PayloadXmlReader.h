#pragma once
// Parses the text of one payload element and gives its first top-level
// element, whatever its name.

#include "payloads/XmlAttributeReader.h"

#include <wx/string.h>

#include <tinyxml2.h>

class PayloadXmlReader {
public:
    PayloadXmlReader();
    PayloadXmlReader(const PayloadXmlReader&) = delete;
    PayloadXmlReader& operator=(const PayloadXmlReader&) = delete;

    // False for a text that does not parse (the empty text included) or
    // that holds no element.
    bool load(const wxString& text);
    // Valid only after a successful load, while this object lives.
    XmlAttributeReader attributes() const;

private:
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
};
