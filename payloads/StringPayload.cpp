/*
 * Carries one text as the attribute "string" behind the event id. Special characters are escaped
 * by the printer and restored by the parser, so callers pass plain text.
 */
#include "payloads/StringPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString StringPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("StringPayload");
    writer.eventId(eventId);
    writer.text("string", string);
    return writer.finish();
}

bool StringPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    string = attributes.text("string");
    return true;
}
