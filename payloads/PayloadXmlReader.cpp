/*
 * Parses a text into a document that this object owns and lends out a reader for its first
 * element.
 */
#include "payloads/PayloadXmlReader.h"

#include "payloads/XmlValueCodec.h"

#include <wx/debug.h>

#include <string>

PayloadXmlReader::PayloadXmlReader() : document(true, tinyxml2::PRESERVE_WHITESPACE) { }

bool PayloadXmlReader::load(const wxString& text)
{
    // Cleared first, because parsing frees the old nodes: after a failed load no pointer to them
    // remains.
    root = nullptr;
    const std::string utf8 = XmlValueCodec::toUtf8(text);
    if (document.Parse(utf8.c_str(), utf8.size()) != tinyxml2::XML_SUCCESS)
        return false;
    root = document.FirstChildElement();
    return root != nullptr;
}

XmlAttributeReader PayloadXmlReader::attributes() const
{
    wxASSERT_MSG(root != nullptr, "attributes read before a successful load");
    return XmlAttributeReader(*root);
}
