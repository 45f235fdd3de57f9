#pragma once
// Writes one payload as a single empty XML element through the tinyxml2
// streaming printer: no declaration, attributes in the order pushed, the
// printer's escaping of the five special characters, and the line feed the
// printer adds after an element closed at depth 0.

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstdint>

class PayloadXmlWriter {
public:
    explicit PayloadXmlWriter(const char* elementName);
    PayloadXmlWriter(const PayloadXmlWriter&) = delete;
    PayloadXmlWriter& operator=(const PayloadXmlWriter&) = delete;

    void eventId(int id);
    void text(const char* name, const wxString& value);
    void unsignedNumber(const char* name, uint32_t value);
    void signedNumber(const char* name, int32_t value);
    void flag(const char* name, bool value);
    void real(const char* name, float value);

    // Closes the element and gives the whole text; call once.
    wxString finish();

private:
    tinyxml2::XMLPrinter printer;
};
