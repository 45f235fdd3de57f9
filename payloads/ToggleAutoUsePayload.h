#pragma once
// One automatic-use setting to switch: the server and, for the device-level
// toggles, the device with its state bits (device fields 0 for the server-wide
// toggle). The product id comes before the vendor id here, in the fields and
// in the attributes.

#include "payloads/SerializablePayload.h"
#include "payloads/ServerNameFields.h"

#include <wx/string.h>

#include <cstdint>

class ToggleAutoUsePayload : public SerializablePayload, public ServerNameFields {
public:
    ToggleAutoUsePayload() = default;
    ToggleAutoUsePayload(const wxString& serverSerial, const wxString& serverName, const wxString& serverInterfaceName,
                         uint16_t idProduct, uint16_t idVendor, uint32_t address, uint16_t connectionId, uint8_t state);

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    wxString serverInterfaceName;
    uint16_t idProduct = 0;
    uint16_t idVendor = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = 0;
};
