/*
 * Turns a server serial and a client's host and port into one XML element and back. Attributes are
 * matched by name, so both methods must use the same names.
 */
#include "payloads/ReversePayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

ReversePayload::ReversePayload(const wxString& serverSerial, const wxString& clientHost, int32_t clientPort)
    : serverSerial(serverSerial), clientHost(clientHost), clientPort(clientPort)
{ }

wxString ReversePayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("ReversePayload");
    writer.eventId(eventId);
    writer.text("serverSerial", serverSerial);
    writer.text("clientHost", clientHost);
    // The cast keeps the 32 bits, so a port of -1 is passed on as 4294967295.
    writer.unsignedNumber("clientPort", static_cast<uint32_t>(clientPort));
    return writer.finish();
}

bool ReversePayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    // Leaves before the first assignment, so the old fields survive a failed load.
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    serverSerial = attributes.text("serverSerial");
    clientHost = attributes.text("clientHost");
    clientPort = attributes.number32("clientPort");
    return true;
}
