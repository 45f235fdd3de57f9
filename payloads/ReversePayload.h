#pragma once
// A reverse client (host and port the server connects to) of one server.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class ReversePayload : public SerializablePayload {
public:
    ReversePayload() = default;
    ReversePayload(const wxString& serverSerial, const wxString& clientHost, int32_t clientPort);

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    wxString serverSerial;
    wxString clientHost;
    int32_t clientPort = 0;
};
