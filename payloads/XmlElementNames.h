#pragma once
// What the header of a payload written as an element of the client state
// names of the XML library and of the attribute writer, declared once.

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

class XmlAttributeWriter;
