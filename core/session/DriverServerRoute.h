#pragma once
// The way from the driver link to the server connections: the driver link
// forwards the driver's USB traffic through this seam, which its owner gives
// it (the connection manager's connections in the program, a test double in
// tests). Finding the connection and queueing on it happen in one call, so
// that a connection cannot go away between the two.

#include "core/session/ServerLink.h"

#include <cstdint>

class DriverServerRoute {
public:
    // Chooses the type byte to send from the message's type and the server's
    // version (servers of some versions know older forms of a request).
    using TypeRule = uint8_t (*)(uint8_t type, const ServerVersion& version);

    virtual ~DriverServerRoute() = default;

    // Finds the connection with this id; when it exists, applies the rule to
    // the message's type byte and hands the message to the connection's send
    // queue (the connection takes it over) and gives true. Gives false, the
    // message still the caller's, when there is no such connection.
    virtual bool sendToServer(uint16_t connectionId, uint8_t* message, TypeRule rule) = 0;
};
