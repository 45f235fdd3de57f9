/*
 * Moves one automatic-use setting to and from XML. The server's serial and name go through the
 * inherited field pair, the rest is handled here, and each attribute is read at the width of its
 * field.
 */
#include "payloads/ToggleAutoUsePayload.h"

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

// The product id comes first, unlike in SetDeviceNicknamePayload. Both ids are uint16_t, so
// swapped arguments would compile unnoticed.
ToggleAutoUsePayload::ToggleAutoUsePayload(const wxString& serverSerial, const wxString& serverName,
                                           const wxString& serverInterfaceName, uint16_t idProduct, uint16_t idVendor,
                                           uint32_t address, uint16_t connectionId, uint8_t state)
    : ServerNameFields{serverSerial, serverName}, serverInterfaceName(serverInterfaceName), idProduct(idProduct),
      idVendor(idVendor), address(address), connectionId(connectionId), state(state)
{ }

wxString ToggleAutoUsePayload::serialize(int eventId) const
{
    PayloadXmlWriter writer("ToggleAutoUsePayload");
    writer.eventId(eventId);
    // Puts the serial and name between the event id and the interface name; moving the call would
    // change the attribute order.
    writeFields(writer);
    writer.text("serverInterfaceName", serverInterfaceName);
    writer.unsignedNumber("idProduct", idProduct);
    writer.unsignedNumber("idVendor", idVendor);
    writer.unsignedNumber("address", address);
    writer.unsignedNumber("connectionId", connectionId);
    writer.unsignedNumber("state", state);
    return writer.finish();
}

bool ToggleAutoUsePayload::deserialize(const wxString& text)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    const XmlAttributeReader attributes = reader.attributes();
    readFields(attributes);
    serverInterfaceName = attributes.text("serverInterfaceName");
    idProduct = attributes.number16("idProduct");
    idVendor = attributes.number16("idVendor");
    // The address is a full unsigned 32-bit value, so it has its own read method instead of the
    // signed number32().
    address = attributes.address("address");
    connectionId = attributes.number16("connectionId");
    // Keeps the low 8 bits: a parsed 257 becomes 1.
    state = attributes.number8("state");
    return true;
}
