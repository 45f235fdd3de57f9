/*
 * Turns a request to ignore a device into an XML element and back; both directions must agree on
 * the attribute names, and a failed load changes no field.
 */
#include "payloads/IgnoreDevicePayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

wxString IgnoreDevicePayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("IgnoreDevicePayload");
    writer.eventId(eventId);
    writer.unsignedNumber("idVendor", idVendor);
    writer.unsignedNumber("idProduct", idProduct);
    writer.unsignedNumber("connectionId", connectionId);
    writer.text("deviceSerial", deviceSerial);
    // The serial is written even when this flag is false, so a receiver must look at the flag
    // before matching on deviceSerial.
    writer.flag("qualifyBySerial", qualifyBySerial);
    return writer.finish();
}

bool IgnoreDevicePayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    idVendor = attributes.number16("idVendor");
    idProduct = attributes.number16("idProduct");
    connectionId = attributes.number16("connectionId");
    deviceSerial = attributes.text("deviceSerial");
    qualifyBySerial = attributes.flag("qualifyBySerial");
    return true;
}
