#pragma once
// One device plus a text whose meaning the thread-event id gives (a command,
// a hook entry, a nickname, a password, a custom event, an ignore entry).

#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class AddressConnIdStringPayload : public SerializablePayload {
public:
    AddressConnIdStringPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString string;
};
