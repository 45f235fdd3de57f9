#pragma once
// What the connections and the protocol handlers ask of the driver link: to
// take a server's message for the driver, now or after a delay, and to hear
// of a device bound here. The driver link sits above the connections and
// implements this; they reach it through the application's driver slot.

#include <chrono>
#include <cstdint>

class DriverServerRoute;

class DriverLinkPort {
public:
    virtual ~DriverLinkPort() = default;

    // Takes the message over; any thread.
    virtual void queueDriverMessage(uint8_t* message, uint16_t connectionId) = 0;
    // Whether a server's message of this type for this device has a place in
    // the driver (the device has a local address, or its bind answer is
    // queued); false logs the message's drop. Any thread.
    virtual bool takesTrafficFor(uint8_t type, uint32_t serverAddress, uint16_t connectionId) = 0;
    virtual void queueDelayedDriverMessage(uint8_t* message, uint16_t connectionId,
                                           std::chrono::milliseconds delay) = 0;
    virtual void reservedHook(uint32_t address, uint16_t connectionId) = 0;
    // The way back to the server connections; null detaches it.
    virtual void setServerRoute(DriverServerRoute* route) = 0;
};
