#pragma once
// The enciphered administration block that a server sent, with the
// connection and server it came from, for opening the administration window.

#include "payloads/ByteBlock.h"

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class StartServerAdminPayload : public wxObject {
public:
    const uint8_t* data() const { return block.data(); }
    uint32_t size() const { return block.size(); }
    // Copies the bytes in; false (and no bytes) when they cannot be kept.
    bool setData(const uint8_t* bytes, uint32_t size) { return block.assign(bytes, size); }

    int32_t connectionId = 0;
    wxString serverName;

private:
    ByteBlock block;
};
