/*
 * Carries a connection's latency figure and name to XML text and back, with a load that must
 * succeed before any field is replaced.
 */
#include "payloads/ConnectionLatencyStatisticPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

// The parameter only matches the base signature; since the id is not written, the text cannot tell
// which event it belonged to.
wxString ConnectionLatencyStatisticPayload::serialize(int /*eventId*/) const
{
    PayloadXmlWriter writer("ConnectionLatencyStatisticPayload");
    writer.unsignedNumber("connectionId", connectionId);
    writer.real("latency", latency);
    writer.text("connectionName", connectionName);
    return writer.finish();
}

bool ConnectionLatencyStatisticPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    connectionId = attributes.number16("connectionId");
    latency = attributes.real("latency");
    connectionName = attributes.text("connectionName");
    return true;
}
