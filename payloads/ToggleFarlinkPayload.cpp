/*
 * Carries a server serial and an on/off flag as one XML element.
 */
#include "payloads/ToggleFarlinkPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString ToggleFarlinkPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("ToggleFarlinkPayload");
    writer.eventId(eventId);
    writer.text("serverSerial", serverSerial);
    writer.flag("on", on);
    return writer.finish();
}

bool ToggleFarlinkPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    // Attributes are looked up by name, so reading the flag first works although it is written
    // last.
    on = attributes.flag("on");
    serverSerial = attributes.text("serverSerial");
    return true;
}
