#pragma once
// What the application remembers of one server connection: the connection's
// latest event and the latest event of each device its server announces,
// newest first. The application keeps one per connection id, in a table
// under its own lock, and fills, replaces and drops them as connection and
// device events pass.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <wx/object.h>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

class ConnectionState : public wxObject {
public:
    ConnectionState() = default;
    ~ConnectionState() override;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // Empty until the first connection event is recorded.
    std::unique_ptr<ConnectionEvent> connectionEvent;
    std::list<DeviceEvent> devices;
    // Each device's place in the list by its address, so that a server
    // announcing thousands of devices costs one lookup an announcement; the
    // table that fills the list keeps it.
    std::unordered_map<uint32_t, std::list<DeviceEvent>::iterator> deviceIndex;
};
