#include "payloads/QualifiedAddressPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString QualifiedAddressPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("QualifiedAddressPayload");
    writer.eventId(eventId);
    writer.unsignedNumber("address", address);
    writer.unsignedNumber("connectionId", connectionId);
    return writer.finish();
}

bool QualifiedAddressPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    address = attributes.address("address");
    connectionId = attributes.number16("connectionId");
    return true;
}
