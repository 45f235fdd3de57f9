#pragma once
// One device plus a text whose meaning the thread-event id gives (a command,
// a hook entry, a nickname, a password, a custom event, an ignore entry).

#include "payloads/DeviceAddressFields.h"
#include "payloads/SerializablePayload.h"

#include <wx/string.h>

#include <cstdint>

class AddressConnIdStringPayload : public SerializablePayload, public DeviceAddressFields {
public:
    AddressConnIdStringPayload() = default;

    wxString serialize(int eventId) const override;
    bool deserialize(const wxString& text) override;

    wxString string;
};
