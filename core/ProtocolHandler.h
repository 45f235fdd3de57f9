#pragma once
// Per-connection dispatcher of the server protocol: created on the main thread
// once the server accepted the login; the connection's receive thread hands it
// every server message that the connection does not answer itself.

#include "app/DriverSlot.h"

#include <wx/object.h>

#include <cstdint>

class Connection;

class ProtocolHandler : public wxObject {
public:
    ProtocolHandler(Connection* connection, DriverSlot* driverSlot);
    ~ProtocolHandler() override;
    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // Takes ownership; a null message asks the receive thread to end.
    void enqueueReceivedMessage(uint8_t* message);
    // Waits until the receive thread has ended; returns at once when there is none.
    void joinRxThread();
    // Removes the request bindings; main thread, before the handler is stopped.
    void unbindRequestHandlers();
};
