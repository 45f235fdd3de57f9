#pragma once
// One device, named by its connection and its address on that server.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class QualifiedAddressPayload : public SerializablePayload {
public:
    QualifiedAddressPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
};
