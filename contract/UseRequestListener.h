#pragma once
// Told on the main thread when a use request ends before anything is sent to
// the server (the driver link could not be loaded), so that whoever waits for
// that device to become used (a pipe command) can answer at once instead of
// waiting for a device event that will not come.

#include <cstdint>

class UseRequestListener {
public:
    virtual ~UseRequestListener() = default;
    virtual void useRequestFailed(uint32_t address, uint16_t connectionId) = 0;
};
