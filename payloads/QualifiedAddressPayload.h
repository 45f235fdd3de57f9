#pragma once
// One device, named by its connection and its address on that server.

#include "payloads/DeviceAddressFields.h"
#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class QualifiedAddressPayload : public SerializablePayload, public DeviceAddressFields {
public:
    QualifiedAddressPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;
};
