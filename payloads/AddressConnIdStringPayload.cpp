/*
 * Turns a device address, its connection and one text into a payload element and back, leaving the
 * first two to the inherited writeFields and readFields.
 */
#include "payloads/AddressConnIdStringPayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString AddressConnIdStringPayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("AddressConnIdStringPayload");
    writer.eventId(eventId);
    writeFields(writer);
    writer.text("string", string);
    return writer.finish();
}

bool AddressConnIdStringPayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    // Fields are touched only after a successful load, so a false return keeps their old values.
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    readFields(attributes);
    string = attributes.text("string");
    return true;
}
