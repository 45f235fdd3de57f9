#pragma once
// A manually configured server by host and port.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class HostPortPayload : public SerializablePayload {
public:
    HostPortPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    wxString host;
    int32_t port = 0;
};
