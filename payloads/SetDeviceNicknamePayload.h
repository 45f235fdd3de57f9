#pragma once
// A nickname for one device, with the ids and serial it is stored against.

#include "payloads/DeviceAddressFields.h"
#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class SetDeviceNicknamePayload : public SerializablePayload, public DeviceAddressFields {
public:
    SetDeviceNicknamePayload() = default;
    SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor, uint16_t idProduct,
                             const wxString& deviceSerial, const wxString& nickname);

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString nickname;
};
