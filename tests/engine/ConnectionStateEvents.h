#pragma once
// Connection and device events as a connection and its protocol handler
// post them, for the cases a simulated hub cannot be made to produce.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <cstdint>
#include <string>

namespace connection_state_events {

inline ConnectionEvent connectionEvent(uint16_t id, int32_t state, const std::string& hostname)
{
    ConnectionEvent e;
    e.connectionId = id;
    e.state = state;
    e.hostname = wxString::FromUTF8(hostname);
    return e;
}

inline DeviceEvent deviceEvent(uint16_t connectionId, uint32_t address, uint8_t state)
{
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.state = state;
    return d;
}

} // namespace connection_state_events
