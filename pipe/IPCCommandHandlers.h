#pragma once
// The handlers of the pipe's command table, grouped by what they reach:
// devices (IPCDeviceCommands.cpp), the server lists and discovery switches
// (IPCServerListCommands.cpp) and the two long texts (IPCReportTexts.cpp);
// the short ones sit with the table. Each runs on the main
// thread inside the dispatcher and never blocks: queueing an event returns
// at once, so "OK" means accepted, not done.

#include "pipe/IPCCommandTable.h"

namespace ipc {

// Devices, named by a device address (IPCServer::resolveDeviceAddress).
wxString use(IPCCommandContext& c);
wxString stopUsing(IPCCommandContext& c);
wxString deviceRename(IPCCommandContext& c);
wxString deviceInfo(IPCCommandContext& c);
wxString autoUsePort(IPCCommandContext& c);
wxString autoUseDevice(IPCCommandContext& c);
wxString autoUseDevicePort(IPCCommandContext& c);
wxString customEvent(IPCCommandContext& c);
// Servers, by name or host and port.
wxString serverInfo(IPCCommandContext& c);
wxString serverRename(IPCCommandContext& c);

// The manual server list, reverse clients and the discovery switches.
wxString manualHubAdd(IPCCommandContext& c);
wxString manualHubRemove(IPCCommandContext& c);
wxString manualHubRemoveAll(IPCCommandContext& c);
wxString manualHubList(IPCCommandContext& c);
wxString addReverse(IPCCommandContext& c);
wxString removeReverse(IPCCommandContext& c);
wxString listReverse(IPCCommandContext& c);
wxString reverseToggle(IPCCommandContext& c);
wxString reverseOn(IPCCommandContext& c);
wxString reverseOff(IPCCommandContext& c);
wxString sslReverseToggle(IPCCommandContext& c);
wxString sslReverseOn(IPCCommandContext& c);
wxString sslReverseOff(IPCCommandContext& c);

// The two long texts.
wxString help(IPCCommandContext& c);
wxString list(IPCCommandContext& c);

} // namespace ipc
