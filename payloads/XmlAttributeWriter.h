#pragma once
// Sets the attributes of one client-state element in the forms its reader
// (XmlAttributeReader) expects: on an element of a document, or straight into
// a printer whose element is open (a report of hundreds of devices is printed
// without building the document first). Escaping happens when printed; a
// text holds only what XML can carry (XmlValueCodec::appendXmlText).

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>

class XmlAttributeWriter {
public:
    explicit XmlAttributeWriter(tinyxml2::XMLElement& element);
    explicit XmlAttributeWriter(tinyxml2::XMLPrinter& printer);

    void text(const char* name, const wxString& value);
    void unsignedNumber(const char* name, uint32_t value);
    void signedNumber(const char* name, int32_t value);
    void flag(const char* name, bool value);
    void bytes(const char* name, const uint8_t* data, size_t size);
    void localTime(const char* name, int32_t seconds);

private:
    void set(const char* name, const char* value);
    // Sets the value formed in `scratch`, which is emptied for the next.
    void setScratch(const char* name);

    tinyxml2::XMLElement* element = nullptr;
    tinyxml2::XMLPrinter* printer = nullptr;
    // Each value is formed here and copied out when set: one buffer for all
    // the fields of a report rather than a string each.
    std::string scratch;
};
