/*
 * Copies a shared device's description and moves it between the object's fields and the attributes
 * of an XML element. The element constructor and writeDeviceAttributes are mirror lists: a field
 * added to one needs the same name and a matching width in the other, or it is lost in a round
 * trip. writeDeviceXml wraps the second list for callers that build a document.
 */
#include "payloads/DeviceEvent.h"

#include "payloads/XmlAttributeReader.h"
#include "payloads/XmlAttributeWriter.h"

#include <tinyxml2.h>

// The base is default-constructed explicitly, and the defaulted operator= then copies every
// member, so this needs no upkeep when fields are added.
DeviceEvent::DeviceEvent(const DeviceEvent& other) : wxObject()
{
    *this = other;
}

DeviceEvent::DeviceEvent(const tinyxml2::XMLElement* element)
{
    // Leaves state at 0, which reads as a device that is gone.
    if (element == nullptr)
        return;
    const XmlAttributeReader in(*element);
    vendor = in.text("vendor");
    product = in.text("product");
    idVendor = in.number16("idVendor");
    idProduct = in.number16("idProduct");
    address = in.address("address");
    connectionId = in.number16("connectionId");
    // The bits travel as one plain number: present and in use is 1 + 2 = 3.
    state = in.number8("state");
    serverSerial = in.text("serverSerial");
    serverName = in.text("serverName");
    serverInterfaceName = in.text("serverInterfaceName");
    deviceSerial = in.text("deviceSerial");
    // Pointer and size come from the same array, so the four blocks are asked for as 16, 16, 4 and
    // 16 bytes.
    in.bytes("connectionUUID", connectionUUID.data(), connectionUUID.size());
    in.bytes("boundConnectionUUID", boundConnectionUUID.data(), boundConnectionUUID.size());
    in.bytes("boundConnectionIp", boundConnectionIp.data(), boundConnectionIp.size());
    in.bytes("boundConnectionIp6", boundConnectionIp6.data(), boundConnectionIp6.size());
    boundClientHostname = in.text("boundClientHostname");
    nickname = in.text("nickname");
    clientId = in.text("clientId");
    numConfigurations = in.number8("numConfigurations");
    numInterfacesInFirstConfiguration = in.number8("numInterfacesInFirstConfiguration");
    firstInterfaceClass = in.number8("firstInterfaceClass");
    firstInterfaceSubClass = in.number8("firstInterfaceSubClass");
    firstInterfaceProtocol = in.number8("firstInterfaceProtocol");
    hideClientInfo = in.flag("hideClientInfo");
}

// The element belongs to the document, which frees it even when it is never inserted; it cannot be
// placed in another document.
tinyxml2::XMLElement* DeviceEvent::writeDeviceXml(tinyxml2::XMLDocument& document) const
{
    tinyxml2::XMLElement* element = document.NewElement("device");
    XmlAttributeWriter out(*element);
    writeDeviceAttributes(out);
    return element;
}

void DeviceEvent::writeDeviceAttributes(XmlAttributeWriter& out) const
{
    out.text("vendor", vendor);
    out.text("product", product);
    out.unsignedNumber("idVendor", idVendor);
    out.unsignedNumber("idProduct", idProduct);
    // Written as unsigned because the field uses all 32 bits; a signed form would turn values
    // above 2147483647 negative.
    out.unsignedNumber("address", address);
    out.unsignedNumber("connectionId", connectionId);
    out.unsignedNumber("state", state);
    out.text("serverSerial", serverSerial);
    out.text("serverName", serverName);
    out.text("serverInterfaceName", serverInterfaceName);
    out.text("deviceSerial", deviceSerial);
    out.bytes("connectionUUID", connectionUUID.data(), connectionUUID.size());
    out.bytes("boundConnectionUUID", boundConnectionUUID.data(), boundConnectionUUID.size());
    out.bytes("boundConnectionIp", boundConnectionIp.data(), boundConnectionIp.size());
    out.bytes("boundConnectionIp6", boundConnectionIp6.data(), boundConnectionIp6.size());
    out.text("boundClientHostname", boundClientHostname);
    out.text("nickname", nickname);
    out.text("clientId", clientId);
    out.unsignedNumber("numConfigurations", numConfigurations);
    out.unsignedNumber("numInterfacesInFirstConfiguration", numInterfacesInFirstConfiguration);
    out.unsignedNumber("firstInterfaceClass", firstInterfaceClass);
    out.unsignedNumber("firstInterfaceSubClass", firstInterfaceSubClass);
    out.unsignedNumber("firstInterfaceProtocol", firstInterfaceProtocol);
    out.flag("hideClientInfo", hideClientInfo);
}
