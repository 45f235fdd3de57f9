#pragma once
// The server's answer to a stop-using request for one device.

#include <wx/object.h>

#include <cstdint>

class UnbindAckEvent : public wxObject {
public:
    uint32_t address = 0;
    uint16_t connectionId = 0;
    int32_t status = 0; // the server's status word, 0 or above
};
