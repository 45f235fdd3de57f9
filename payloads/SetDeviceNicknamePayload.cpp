/*
 * Stores a nickname together with the device it belongs to as one XML element. The inherited
 * address fields write and read themselves; the ids, serial and nickname are handled here. A new
 * field needs a line in both serialize() and deserialize().
 */
#include "payloads/SetDeviceNicknamePayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

SetDeviceNicknamePayload::SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor,
                                                   uint16_t idProduct, const wxString& deviceSerial,
                                                   const wxString& nickname)
    : DeviceAddressFields{address, connectionId}, idVendor(idVendor), idProduct(idProduct), deviceSerial(deviceSerial),
      nickname(nickname)
{ }

wxString SetDeviceNicknamePayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("SetDeviceNicknamePayload");
    writer.eventId(eventId);
    // The inherited fields come right after the event id, before this class's own.
    writeFields(writer);
    writer.unsignedNumber("idVendor", idVendor);
    writer.unsignedNumber("idProduct", idProduct);
    writer.text("deviceSerial", deviceSerial);
    writer.text("nickname", nickname);
    return writer.finish();
}

bool SetDeviceNicknamePayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    // Refers to an element inside the reader's document, so the reader must stay in scope until
    // the last attribute is read.
    const XmlAttributeReader attributes = reader.attributes();
    readFields(attributes);
    // Only the low 16 bits are kept: a parsed 65537 becomes 1.
    idVendor = attributes.number16("idVendor");
    idProduct = attributes.number16("idProduct");
    deviceSerial = attributes.text("deviceSerial");
    nickname = attributes.text("nickname");
    return true;
}
