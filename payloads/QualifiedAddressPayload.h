#pragma once
// One device, named by its connection and its address on that server.

#include "payloads/DeviceAddressFields.h"
#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class QualifiedAddressPayload : public SerializablePayload, public DeviceAddressFields {
public:
    QualifiedAddressPayload() = default;
    QualifiedAddressPayload(uint32_t deviceAddress, uint16_t deviceConnectionId)
        : DeviceAddressFields{deviceAddress, deviceConnectionId}
    { }

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;
};
