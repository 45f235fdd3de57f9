#pragma once
// Asks one server to switch its Farlink rendezvous on or off. The flag is
// declared first but written last.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class ToggleFarlinkPayload : public SerializablePayload {
public:
    ToggleFarlinkPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    bool on = false;
    wxString serverSerial;
};
