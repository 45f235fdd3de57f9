#include "payloads/SetDeviceNicknamePayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

SetDeviceNicknamePayload::SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor,
                                                   uint16_t idProduct, const wxString& deviceSerial,
                                                   const wxString& nickname)
    : address(address), connectionId(connectionId), idVendor(idVendor), idProduct(idProduct),
      deviceSerial(deviceSerial), nickname(nickname)
{ }

wxString SetDeviceNicknamePayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("SetDeviceNicknamePayload");
    writer.eventId(eventId);
    writer.unsignedNumber("address", address);
    writer.unsignedNumber("connectionId", connectionId);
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
    const XmlAttributeReader attributes = reader.attributes();
    address = attributes.address("address");
    connectionId = attributes.number16("connectionId");
    idVendor = attributes.number16("idVendor");
    idProduct = attributes.number16("idProduct");
    deviceSerial = attributes.text("deviceSerial");
    nickname = attributes.text("nickname");
    return true;
}
