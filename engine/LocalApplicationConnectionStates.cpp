// The application's handlers that keep its connection-state table.

#include "engine/LocalApplication.h"

#include "contract/ThreadEvents.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

void LocalApplication::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    ConnectionEvent connection;
    if (!readEventPayload(event, connection))
        return;
    ConnectionStateTable::Hold table = connectionStates.hold();
    if (table.recordConnectionEvent(connection))
        return;
    // A closed connection's devices will not be announced again under it.
    deviceUse.forgetConnection(connection.connectionId);
    passwords.forgetConnection(connection.connectionId);
}

void LocalApplication::handleDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    DeviceEvent device;
    if (!readEventPayload(event, device))
        return;
    ConnectionStateTable::Hold table = connectionStates.hold();
    // A device of a connection the table does not hold is neither recorded
    // nor used.
    if (!table.find(device.connectionId))
        return;
    table.recordDeviceEvent(device);
    autoUse.apply(table, device, deviceUse.kickedOffDevices, passwords.passwordNeededDevices, deviceUse.autoUseHolds);
}

int32_t LocalApplication::findConnectionIdByServerName(const wxString& name)
{
    return connectionStates.hold().findConnectionIdByServerName(name);
}
