#pragma once
// The engine's own picture of every server connection and of the devices
// each server announces, filled only from connection and device events. The
// reports, device use, passwords and automatic use read it instead of asking
// the connection objects.
//
// Every read and change goes through a hold, which keeps the table locked
// for as long as it lives:
//
//   ConnectionStateTable::Hold table = application.connectionStates.hold();
//   if (DeviceEvent* device = table.findDevice(connectionId, address))
//       ... read configuration, post events ...
//
// The table records the connection and device events itself (bindEvents)
// and passes each on: the parts that read the table after an event (device
// use, passwords and automatic use on 14 and 15) bind their handlers before
// the table's, so that the record is made when they run (the handler bound
// last runs first).
//
// Lock order: the table first, then the configuration lock, never the other
// way round, so code that holds the table may read configuration. A thread
// that holds the table may take another hold (an operation that locks it
// itself); the table stays held until the outermost hold ends. A debug build,
// and one configured with ZR_LOCK_ORDER_CHECK, checks the order on every
// take and stops the process on a wrong one.

#include "contract/EventBindings.h"
#include "core/session/ConnectionState.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class ConnectionStateTable {
public:
    using States = std::unordered_map<uint16_t, std::unique_ptr<ConnectionState>>;

    class Hold {
    public:
        explicit Hold(ConnectionStateTable& table);
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Every connection, in the map's own order, which means nothing.
        States& states() { return table.states; }
        ConnectionState* find(uint16_t connectionId);
        // The first device of that connection with that address.
        DeviceEvent* findDevice(uint16_t connectionId, uint32_t address);
        // The connection a server name in a device address or a server
        // command means: of the connections whose host name is exactly the
        // name (case and length included) the one with the lowest id, else
        // of those whose server name is; -1 when there is none or the name
        // is empty.
        int32_t findConnectionIdByServerName(const wxString& name);

        // A connecting or connected connection gets an entry, or keeps its
        // own with its devices, and the event replaces the stored one; any
        // other state removes the entry with its devices. Returns whether the
        // connection is in the table afterwards.
        bool recordConnectionEvent(const ConnectionEvent& event);
        // For a connection in the table: a device seen for the first time
        // goes to the front, a known one is replaced where it stands, and
        // state 0 removes it. Events of other connections change nothing.
        void recordDeviceEvent(const DeviceEvent& event);

    private:
        ConnectionStateTable& table;
        std::unique_lock<std::recursive_mutex> lock;
    };

    ConnectionStateTable() = default;
    ConnectionStateTable(const ConnectionStateTable&) = delete;
    ConnectionStateTable& operator=(const ConnectionStateTable&) = delete;

    Hold hold() { return Hold(*this); }
    // Whether this build checks the lock order on every take.
    static bool checksLockOrder();

    // Binds the recording of the connection and device events (14, 15);
    // main thread, after the parts that read what it records.
    void bindEvents();
    void unbindEvents();

private:
    void connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection);
    void deviceSeen(wxThreadEvent& event, const DeviceEvent& device);

    std::recursive_mutex mutex;
    States states;
    // Declared last: unbound before the states go.
    EventBindings events;
};
