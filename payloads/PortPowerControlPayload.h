#pragma once
// Switches the hub port of one device on or off.

#include <wx/object.h>

#include <cstdint>

class PortPowerControlPayload : public wxObject {
public:
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t powerOn = 0; // 1 on, 0 off
};
