#pragma once
// Connection and device events as the engine posts them, for the tests and
// the benchmark of the main window's tree.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <cstdint>

namespace tree_test {

inline ConnectionEvent connection(uint16_t id, int32_t state, const wxString& name, bool secure = false)
{
    ConnectionEvent event;
    event.connectionId = id;
    event.state = state;
    event.serverName = name;
    event.serverSerial = "SERIAL-" + wxString::Format("%u", id);
    event.secure = secure;
    event.serverMajor = 4;
    event.serverMinor = 1;
    event.serverRevision = 9;
    return event;
}

// A free one-configuration device of the given interface class.
inline DeviceEvent device(uint16_t connectionId, uint32_t address, const wxString& product, uint8_t interfaceClass = 8,
                          uint8_t protocol = 0)
{
    DeviceEvent event;
    event.connectionId = connectionId;
    event.address = address;
    event.product = product;
    event.vendor = "Vendor";
    event.state = DeviceEvent::StatePresent;
    event.numConfigurations = 1;
    event.firstInterfaceClass = interfaceClass;
    event.firstInterfaceProtocol = protocol;
    event.serverSerial = "SERIAL-" + wxString::Format("%u", connectionId);
    event.connectionUUID.fill(0x11);
    return event;
}

// The same device bound by this client (`mine`) or by another one.
inline DeviceEvent inUse(DeviceEvent event, bool mine)
{
    event.state = DeviceEvent::StatePresent | DeviceEvent::StateInUse;
    event.boundConnectionUUID.fill(mine ? 0x11 : 0x22);
    return event;
}

} // namespace tree_test
