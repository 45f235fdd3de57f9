#pragma once
// A new name for the server with the given serial.

#include "payloads/SerializablePayload.h"
#include "payloads/ServerNameFields.h"

#include <wx/string.h>

#include <cstdint>

class RenameServerPayload : public SerializablePayload, public ServerNameFields {
public:
    RenameServerPayload() = default;
    RenameServerPayload(const wxString& serverSerial, const wxString& serverName);

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;
};
