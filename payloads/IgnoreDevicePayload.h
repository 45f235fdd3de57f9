#pragma once
// A device, by vendor and product id on one server, for the server to ignore;
// qualified by its serial when qualifyBySerial is set.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class IgnoreDevicePayload : public SerializablePayload {
public:
    IgnoreDevicePayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t connectionId = 0;
    wxString deviceSerial;
    bool qualifyBySerial = false;
};
