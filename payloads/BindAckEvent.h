#pragma once
// The server's answer to a use request for one device.

#include <wx/object.h>

#include <cstdint>

class BindAckEvent : public wxObject {
public:
    uint32_t address = 0;       // the device's address on its server
    uint16_t connectionId = 0;
    int32_t resultCode = 0;     // 0 bound; otherwise the server's failure code
};
