// The commands that name one device by its address, and the two that name a
// server. An address that does not resolve gets the command's own reply at
// once: nothing is queued and no wait is registered.

#include "contract/PipeQueries.h"
#include "contract/ThreadEvents.h"
#include "foundation/HostPort.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerByHostnamePortEvent.h"
#include "pipe/IPCCommandHandlers.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/PipeRequest.h"

namespace {
// Two replies, as the commands have always answered them.
const char* const kInvalidAddress = "ERROR: Invalid address";
const char* const kInvalidAddressLower = "ERROR: invalid address";
// A custom event that writes or removes a hook entry begins with this.
const char* const kHookEntryPrefix = "ONCLIENT";

struct Device {
    uint32_t address = 0;
    uint16_t connectionId = 0;
};

bool resolve(IPCCommandContext& c, Device& device)
{
    return c.server.resolveDeviceAddress(c.request.field(2), device.address, device.connectionId);
}

QualifiedAddressPayload qualified(const Device& device)
{
    QualifiedAddressPayload payload;
    payload.address = device.address;
    payload.connectionId = device.connectionId;
    return payload;
}

AddressConnIdStringPayload withText(const Device& device, const wxString& text)
{
    AddressConnIdStringPayload payload;
    payload.address = device.address;
    payload.connectionId = device.connectionId;
    payload.string = text;
    return payload;
}

template <int Id>
wxString autoUse(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddress;
    postEvent<Id>(appObject(), qualified(device));
    return "OK";
}

bool isHookEntry(const wxString& text)
{
    return text.Left(wxStrlen(kHookEntryPrefix)).CmpNoCase(kHookEntryPrefix) == 0;
}
} // namespace

namespace ipc {

wxString use(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddress;
    // Registered before the request goes on, so no outcome can precede it.
    c.pending.waitUntil(PipeRequest::UntilInUse, device.address, device.connectionId);
    // Delivered at once, not queued: the request left the pipe's thread for
    // the main thread once, and goes on from here to the server's
    // connection without waiting in the queue again.
    // The password is the rest of the request: it may hold commas.
    wxString password = c.request.restAfterComma(2);
    if (password.empty())
        deliverEvent<EVT_ID_USE_DEVICE>(appObject(), qualified(device));
    else
        deliverEvent<EVT_ID_SEND_DEVICE_PASSWORD>(appObject(), withText(device, password));
    return "OK";
}

wxString stopUsing(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddressLower;
    c.pending.waitUntil(PipeRequest::UntilReleased, device.address, device.connectionId);
    postEvent<EVT_ID_STOP_USING_DEVICE>(appObject(), qualified(device));
    return "OK";
}

wxString deviceRename(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddress;
    // The nickname may hold commas.
    postEvent<EVT_ID_SET_DEVICE_NICKNAME>(appObject(), withText(device, c.request.restAfterComma(2)));
    return "OK";
}

wxString deviceInfo(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddressLower;
    return c.engine ? c.engine->deviceInfoText(device.address, device.connectionId) : wxString();
}

wxString autoUsePort(IPCCommandContext& c)
{
    return autoUse<EVT_ID_AUTO_USE_PORT_BY_ADDRESS>(c);
}
wxString autoUseDevice(IPCCommandContext& c)
{
    return autoUse<EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS>(c);
}
wxString autoUseDevicePort(IPCCommandContext& c)
{
    return autoUse<EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS>(c);
}

wxString customEvent(IPCCommandContext& c)
{
    Device device;
    if (!resolve(c, device))
        return kInvalidAddress;
    // The event text may hold commas (a command line of a hook entry).
    wxString text = c.request.restAfterComma(2);
    // A hook entry is a command line the service will run.
    if (isHookEntry(text) && !c.mayChangeState())
        return kAccessDeniedReply;
    postEvent<EVT_ID_CUSTOM_DEVICE_EVENT>(appObject(), withText(device, text));
    return "OK";
}

wxString serverInfo(IPCCommandContext& c)
{
    wxString name = c.request.field(2);
    name.Trim(true).Trim(false);
    return c.engine ? c.engine->serverInfoText(name) : wxString();
}

wxString serverRename(IPCCommandContext& c)
{
    HostPort server;
    if (!readStoredHostPort(c.request.field(2), server))
        return "ERROR: Specify <hubaddress:port>,<new name>";
    RenameServerByHostnamePortEvent payload;
    payload.host = server.host;
    payload.port = server.port;
    payload.newName = c.request.field(3);
    postEvent<EVT_ID_RENAME_SERVER_BY_HOST_PORT>(appObject(), payload);
    return "OK";
}

} // namespace ipc
