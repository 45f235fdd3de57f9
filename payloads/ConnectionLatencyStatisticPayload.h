#pragma once
// One ping round trip of a connection, in milliseconds. It never leaves its
// process, and its element carries no "eventId".

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class ConnectionLatencyStatisticPayload : public SerializablePayload {
public:
    ConnectionLatencyStatisticPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    uint16_t connectionId = 0;
    float latency = 0.0f;
    wxString connectionName;
};
