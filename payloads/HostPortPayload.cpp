/*
 * Carries a host and port pair to an XML element and back under the same two attribute names; a
 * text that does not load leaves both fields as they were.
 */
#include "payloads/HostPortPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString HostPortPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("HostPortPayload");
    writer.eventId(eventId);
    writer.text("host", host);
    writer.signedNumber("port", port);
    return writer.finish();
}

bool HostPortPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    host = attributes.text("host");
    port = attributes.number32("port");
    return true;
}
