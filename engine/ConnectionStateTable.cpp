/*
 * Records connection and device events in one map guarded by a recursive mutex, which a Hold locks
 * when it is made and frees when it goes. The bound handlers take a hold just for the change, and
 * readers look at the same map through holds of their own. Each connection keeps its devices in a
 * list and, beside it, an index from address to list position; both have to change together.
 */
#include "engine/ConnectionStateTable.h"

#include "engine/ConfigMutex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
#if !defined(NDEBUG) || defined(ZR_LOCK_ORDER_CHECK)
constexpr bool kCheckLockOrder = true;
#else
constexpr bool kCheckLockOrder = false;
#endif

bool isOpen(int32_t state)
{
    // Tests bits, so further bits beside these two do not make a connection count as closed.
    return (state & (ConnectionEvent::StateConnected | ConnectionEvent::StateConnecting)) != 0;
}

// The lower of a found id (or -1) and another connection's id.
int32_t lowerId(int32_t found, uint16_t connectionId)
{
    // From -1 and 7 comes 7, from 7 and 3 comes 3, so the result does not depend on the map's
    // order.
    return found < 0 || connectionId < found ? connectionId : found;
}
} // namespace

ConnectionStateTable::Hold::Hold(ConnectionStateTable& owner) : table(owner), lock(owner.mutex, std::defer_lock)
{
    // Checked before the take, so that a wrong order stops here instead of
    // deadlocking against a thread that keeps the order.
    if (kCheckLockOrder && ConfigMutex::heldByThisThread()) {
        std::fputs("connection-state table taken under the configuration lock\n", stderr);
        std::abort();
    }
    lock.lock();
}

bool ConnectionStateTable::checksLockOrder()
{
    return kCheckLockOrder;
}

void ConnectionStateTable::bindEvents()
{
    events = EventBindings(this,
                           {onEvent<EVT_ID_CONNECTION_EVENT>(&ConnectionStateTable::connectionSeen),
                            onEvent<EVT_ID_DEVICE_EVENT>(&ConnectionStateTable::deviceSeen)});
}

void ConnectionStateTable::unbindEvents()
{
    events.reset();
}

void ConnectionStateTable::connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection)
{
    // Lets the event go on to the handlers bound earlier. It only marks the event, so they run
    // after the record is made.
    event.Skip();
    // The temporary hold ends with this statement, before the next handler runs.
    hold().recordConnectionEvent(connection);
}

void ConnectionStateTable::deviceSeen(wxThreadEvent& event, const DeviceEvent& device)
{
    event.Skip();
    hold().recordDeviceEvent(device);
}

ConnectionState* ConnectionStateTable::Hold::find(uint16_t connectionId)
{
    auto it = table.states.find(connectionId);
    // Looks up without operator[], which would insert an empty entry for an unknown id.
    return it == table.states.end() ? nullptr : it->second.get();
}

DeviceEvent* ConnectionStateTable::Hold::findDevice(uint16_t connectionId, uint32_t address)
{
    ConnectionState* state = find(connectionId);
    if (!state)
        return nullptr;
    auto device = state->deviceIndex.find(address);
    // Points into a list node, which stays put until the device is removed; use it only under the
    // hold.
    return device == state->deviceIndex.end() ? nullptr : &*device->second;
}

int32_t ConnectionStateTable::Hold::findConnectionIdByServerName(const wxString& name)
{
    // The host name first: it is what the reports print before a device's
    // address.
    int32_t byHost = -1;
    int32_t byName = -1;
    if (name.empty())
        return -1;
    for (const auto& entry : table.states) {
        const ConnectionEvent* event = entry.second->connectionEvent.get();
        if (!event)
            continue;
        if (event->hostname == name)
            byHost = lowerId(byHost, event->connectionId);
        else if (event->serverName == name)
            byName = lowerId(byName, event->connectionId);
    }
    // A host match wins even over a lower id: host on 9 and server name on 2 give 9.
    return byHost >= 0 ? byHost : byName;
}

bool ConnectionStateTable::Hold::recordConnectionEvent(const ConnectionEvent& event)
{
    if (!isOpen(event.state)) {
        table.states.erase(event.connectionId);
        return false;
    }
    // A new id gets a null slot here, which the next lines fill at once.
    std::unique_ptr<ConnectionState>& state = table.states[event.connectionId];
    if (!state)
        state = std::make_unique<ConnectionState>();
    state->connectionEvent = std::make_unique<ConnectionEvent>(event);
    return true;
}

void ConnectionStateTable::Hold::recordDeviceEvent(const DeviceEvent& event)
{
    ConnectionState* state = find(event.connectionId);
    if (!state)
        return;
    auto known = state->deviceIndex.find(event.address);
    if (event.state == 0) {
        if (known != state->deviceIndex.end()) {
            // The list goes first, because the position to erase is stored in the index entry.
            state->devices.erase(known->second);
            state->deviceIndex.erase(known);
        }
    } else if (known != state->deviceIndex.end()) {
        *known->second = event;
    } else {
        // The new device is at the front, so begin() is its position; list insertion leaves the
        // other stored positions valid.
        state->devices.push_front(event);
        state->deviceIndex.emplace(event.address, state->devices.begin());
    }
}
