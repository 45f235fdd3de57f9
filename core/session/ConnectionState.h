#pragma once
// What the application remembers of one server connection for the client
// state report: the connection's latest event and the latest event of each
// of the server's devices. The application keeps one per connection id, in a
// table under its own lock, and fills, replaces and drops them as connection
// and device events pass.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <wx/object.h>

#include <list>
#include <memory>

class ConnectionState : public wxObject {
public:
    ConnectionState() = default;
    ~ConnectionState() override;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // Empty until the first connection event is recorded.
    std::unique_ptr<ConnectionEvent> lastConnectionEvent;
    std::list<DeviceEvent> deviceEvents;
};
