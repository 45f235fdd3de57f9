#include "payloads/QualifiedAddressPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString QualifiedAddressPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("QualifiedAddressPayload");
    writer.eventId(eventId);
    writeFields(writer);
    return writer.finish();
}

bool QualifiedAddressPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    readFields(attributes);
    return true;
}
