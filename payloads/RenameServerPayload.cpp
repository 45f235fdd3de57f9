#include "payloads/RenameServerPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

RenameServerPayload::RenameServerPayload(const wxString& serverSerial, const wxString& serverName)
    : serverSerial(serverSerial), serverName(serverName)
{ }

wxString RenameServerPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("RenameServerPayload");
    writer.eventId(eventId);
    writer.text("serverSerial", serverSerial);
    writer.text("serverName", serverName);
    return writer.finish();
}

bool RenameServerPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    serverSerial = attributes.text("serverSerial");
    serverName = attributes.text("serverName");
    return true;
}
