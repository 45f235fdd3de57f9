#pragma once
// What the connections and the protocol handlers ask of the driver link: to
// take a server's message for the driver, now or after a delay, and to hear
// of a device bound here. The driver link sits above the connections and
// implements this; they reach it through the application's driver slot.

#include "core/session/DeviceTicket.h"

#include <chrono>
#include <cstdint>

class DriverServerRoute;

class DriverLinkPort {
public:
    virtual ~DriverLinkPort() = default;

    // Takes the message over; any thread. A server's message for a device
    // that has not been checked yet is checked here.
    virtual void queueDriverMessage(uint8_t* message, uint16_t connectionId) = 0;
    // The device check of a server's message (the device has a local
    // address, or its bind answer is queued); a Lacking ticket is not logged
    // here. Any thread.
    virtual DeviceTicket deviceTicket(uint32_t serverAddress, uint16_t connectionId) = 0;
    // Takes over a server's message that was checked where it entered, with
    // the ticket the check gave; nothing is looked at again before the
    // transmit side. Any thread.
    virtual void queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket) = 0;
    virtual void queueDelayedDriverMessage(uint8_t* message, uint16_t connectionId,
                                           std::chrono::milliseconds delay) = 0;
    virtual void reservedHook(uint32_t address, uint16_t connectionId) = 0;
    // The way back to the server connections; null detaches it.
    virtual void setServerRoute(DriverServerRoute* route) = 0;
};
