#pragma once
// One USB device that a server shares, as the client last heard of it;
// posted on every device announcement and written as the "device" element
// of the client state. A device is named by (connectionId, address).

#include "payloads/XmlElementNames.h"

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

class DeviceEvent : public wxObject {
public:
    // Bits of `state`; 0 means the device is gone.
    static constexpr uint8_t StatePresent = 1;
    static constexpr uint8_t StateInUse = 2;

    DeviceEvent() = default;
    // Reads a "device" element (its name is not checked; a null element gives
    // the default object). Missing or malformed attributes give 0, false, the
    // empty text or zero bytes.
    explicit DeviceEvent(const tinyxml2::XMLElement* element);
    DeviceEvent(const DeviceEvent& other);
    DeviceEvent& operator=(const DeviceEvent& other) = default;

    // A new "device" element of the document, not yet inserted.
    tinyxml2::XMLElement* writeDeviceXml(tinyxml2::XMLDocument& document) const;
    // The same attributes, in the same order, for an open "device" element of
    // a printer or an element of a document.
    void writeDeviceAttributes(XmlAttributeWriter& out) const;

    wxString vendor;
    wxString product;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = 0;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    std::array<uint8_t, 16> connectionUUID{};
    std::array<uint8_t, 16> boundConnectionUUID{};
    // Network byte order; all zero when the user's address is IPv6 or unknown.
    std::array<uint8_t, 4> boundConnectionIp{};
    std::array<uint8_t, 16> boundConnectionIp6{};
    wxString boundClientHostname;
    wxString nickname;
    wxString clientId;
    uint8_t numConfigurations = 0;
    uint8_t numInterfacesInFirstConfiguration = 0;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false;
};
