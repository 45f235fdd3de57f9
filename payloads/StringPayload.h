#pragma once
// A text: a Farlink server address, a text command or a server serial, by id.

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class StringPayload : public SerializablePayload {
public:
    StringPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    wxString string;
};
