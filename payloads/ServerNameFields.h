#pragma once
// The field pair of the payloads that name a server by its serial and its
// name, with their XML form, declared once.

#include <wx/string.h>

class PayloadXmlWriter;
class XmlAttributeReader;

struct ServerNameFields {
    wxString serverSerial;
    wxString serverName;

    // As the "serverSerial" and "serverName" attributes.
    void writeFields(PayloadXmlWriter& writer) const;
    void readFields(const XmlAttributeReader& attributes);
};
