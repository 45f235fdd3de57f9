#include "pipe/IPCCommandTable.h"

#include "contract/PipeQueries.h"
#include "contract/ThreadEvents.h"
#include "contract/Application.h"
#include "contract/PipeCommands.h"
#include "contract/ProductIdentity.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/ClearAutoUsePayload.h"
#include "pipe/IPCCommandHandlers.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/SerializedEventInjector.h"

const char* const kAccessDeniedReply = pipecmd::AccessDenied;

bool IPCCommandContext::mayChangeState() const
{
    return peerMayChangeState || !server.isRunningAsService();
}

namespace {
const char* const kClearAllPattern = "*";

wxString boolReply(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// A write the store did not take (or could not flush) is told, not hidden
// behind "OK".
wxString writeReply(bool written, const wxString& key)
{
    if (written)
        return "OK";
    return wxString::Format("ERROR: The configuration could not be written (key \"%s\")", key);
}

template <int Id>
wxString post()
{
    postEvent<Id>(appObject());
    return "OK";
}

wxString isService(IPCCommandContext& c)
{
    return boolReply(c.server.isRunningAsService());
}

wxString isAdministrator(IPCCommandContext& c)
{
    return boolReply(c.mayChangeState());
}

wxString version(IPCCommandContext&)
{
    return kProductVersion;
}

std::string clientState(IPCCommandContext& c)
{
    return c.engine ? c.engine->clientStateXml() : std::string();
}

wxString exitRequest(IPCCommandContext&)
{
    // The pipe never asks: the exit goes ahead while devices are in use.
    AppExitRequestPayload payload;
    payload.askIfDevicesInUse = false;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), payload);
    return "OK";
}

wxString stopUsingAll(IPCCommandContext&)
{
    return post<EVT_ID_STOP_USING_ALL>();
}
wxString stopUsingAllLocal(IPCCommandContext&)
{
    return post<EVT_ID_STOP_USING_ALL_LOCAL>();
}
wxString show(IPCCommandContext&)
{
    return post<EVT_ID_SHOW_MAIN_WINDOW>();
}
wxString autoFind(IPCCommandContext&)
{
    return post<EVT_ID_SET_AUTO_FIND>();
}
wxString clearLog(IPCCommandContext&)
{
    return post<EVT_ID_CLEAR_LOG>();
}
wxString autoUseAll(IPCCommandContext&)
{
    return post<EVT_ID_TOGGLE_AUTO_USE_ALL>();
}

wxString autoUseHub(IPCCommandContext& c)
{
    wxString name = c.request.field(2);
    name.Trim(true).Trim(false);
    postEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(appObject(), name);
    return "OK";
}

wxString autoUseClearAll(IPCCommandContext&)
{
    ClearAutoUsePayload payload;
    payload.scope = kClearAllPattern;
    postEvent<EVT_ID_CLEAR_AUTO_USE>(appObject(), payload);
    return "OK";
}

// The configuration commands name the key by field 2 exactly as received.
wxString configWriteString(IPCCommandContext& c)
{
    const wxString& key = c.request.field(2);
    return writeReply(c.application.configWriteString(key, c.request.restAfterComma(2)), key);
}

wxString configWriteBool(IPCCommandContext& c)
{
    const wxString& key = c.request.field(2);
    return writeReply(c.application.configWriteBool(key, IPCRequestFields::flagOf(c.request.field(3))), key);
}

wxString configWriteInt(IPCCommandContext& c)
{
    const wxString& key = c.request.field(2);
    return writeReply(c.application.configWriteInt(key, IPCRequestFields::integerOf(c.request.field(3)),
                                                   IPCRequestFields::flagOf(c.request.field(4))),
                      key);
}

wxString configReadString(IPCCommandContext& c)
{
    wxString def = c.request.hasThreeFields() ? c.request.restAfterComma(2) : wxString();
    return c.application.configReadString(c.request.field(2), def);
}

// "CONFIG_READ_LONG" and "CONFIG_READ_INT" alike: the long read.
wxString configReadLong(IPCCommandContext& c)
{
    long value = c.application.configReadLong(c.request.field(2), IPCRequestFields::integerOf(c.request.field(3)));
    return wxString::Format("%ld", value);
}

wxString configReadBool(IPCCommandContext& c)
{
    return boolReply(c.application.configReadBool(c.request.field(2), IPCRequestFields::flagOf(c.request.field(3))));
}

uint16_t connectionIdOf(const IPCRequestFields& request)
{
    return static_cast<uint16_t>(IPCRequestFields::integerOf(request.field(2)) & 0xFFFF);
}

wxString connectionIp(IPCCommandContext& c)
{
    return c.application.getConnectionIpAsString(connectionIdOf(c.request));
}

wxString sslPeerInfo(IPCCommandContext& c)
{
    return c.application.getSslPeerInfoString(connectionIdOf(c.request));
}

wxString deleteConfigOnExit(IPCCommandContext& c)
{
    c.application.deleteConfigOnExit = true;
    return "OK";
}

// The payload XML is the rest after the first comma: it may hold commas.
wxString injectEvent(IPCCommandContext& c)
{
    return SerializedEventInjector::inject(c.request.restAfterComma(1), appObject());
}

// The configuration's presence: a stored value, not a default.
wxString configHasKey(IPCCommandContext& c)
{
    wxString value;
    return boolReply(c.application.configReadString(c.request.field(2), &value));
}

constexpr bool kPrivileged = true;
constexpr bool kOpen = false;
} // namespace

const std::vector<IPCCommand>& ipcCommandTable()
{
    using namespace pipecmd;
    using T = HelpToggle;
    // The privilege of each row: kOpen rows read state or use and stop
    // devices, and every local user may send them; kPrivileged rows change
    // the service's configuration, what it runs or its life, and only root,
    // the administrators' group and the service's own uid may (the tray
    // shape answers its own user only, who may send everything).
    static const std::vector<IPCCommand> table = {
        // The commands of the help, in its order.
        {List, ipc::list, kOpen, {"List devices"}},
        {GetClientState,
         nullptr,
         kOpen,
         {"Get the detailed full client state as an XML Document", "", T::None, false},
         clientState},
        // Using and stopping devices.
        {Use, ipc::use, kOpen, {"Use a device", ",<address>[,password]"}},
        {StopUsing, ipc::stopUsing, kOpen, {"Stop using a device", ",<address>"}},
        {StopUsingAll, stopUsingAll, kOpen, {"Stop using all devices on all clients"}},
        {StopUsingAllLocal, stopUsingAllLocal, kOpen, {"Stop using all devices just for this client"}},
        {DeviceInfo, ipc::deviceInfo, kOpen, {"Device Information", ",<address>"}},
        {ServerInfo, ipc::serverInfo, kOpen, {"Server Information", ",<server name>"}},
        // Stored names.
        {DeviceRename, ipc::deviceRename, kPrivileged, {"Set device nickname", ",<address>,<nickname>"}},
        {ServerRename, ipc::serverRename, kPrivileged, {"Rename server", ",<hubaddress:port>,<new name>"}},
        // The automatic-use rules.
        {AutoUseAll, autoUseAll, kPrivileged, {"Turn auto-use all devices %s", "", T::AutoUseAll}},
        {AutoUseHub, autoUseHub, kPrivileged, {"Turn Auto-use all devices on this hub on/off", ",<server name>"}},
        {AutoUsePort, ipc::autoUsePort, kPrivileged, {"Turn Auto-use any device on this port on/off", ",<address>"}},
        {AutoUseDevice,
         ipc::autoUseDevice,
         kPrivileged,
         {"Turn Auto-use this device on any port on/off", ",<address>"}},
        {AutoUseDevicePort,
         ipc::autoUseDevicePort,
         kPrivileged,
         {"Turn Auto-use this device on this port on/off", ",<address>"}},
        {AutoUseClearAll, autoUseClearAll, kPrivileged, {"Clear all auto-use settings"}},
        // The manual server list and the servers' reverse clients.
        {ManualHubAdd,
         ipc::manualHubAdd,
         kPrivileged,
         {"Specify server to connect to", ",<address>[:port] | <Farlink address>"}},
        {ManualHubRemove,
         ipc::manualHubRemove,
         kPrivileged,
         {"Remove a manually specified hub", ",<address>[:port] | <Farlink address>"}},
        {ManualHubRemoveAll, ipc::manualHubRemoveAll, kPrivileged, {"Remove all manually specified hubs"}},
        {AddReverse,
         ipc::addReverse,
         kPrivileged,
         {"Add a reverse client to the server", ",<server serial>,<client address[:port]>"}},
        {RemoveReverse,
         ipc::removeReverse,
         kPrivileged,
         {"Remove a reverse client from the server", ",<server serial>,<client address[:port]>"}},
        {ListReverse, ipc::listReverse, kOpen, {"List all reverse clients", ",<server serial>"}},
        {ManualHubList, ipc::manualHubList, kOpen, {"List manually specified hubs"}},
        {ClearLog, clearLog, kOpen, {"Clear client log"}},
        // A hook entry among the texts changes what the service runs: the
        // handler tells the texts apart and refuses that one to a user who
        // may not change the service; the other texts are device commands.
        {CustomEvent, ipc::customEvent, kOpen, {"Set a custom device event", ",<address>,<event>"}},
        // The discovery settings.
        {AutoFind, autoFind, kPrivileged, {"Turn auto-find %s", "", T::AutoFind}},
        {Reverse, ipc::reverseToggle, kPrivileged, {"Turn reverse lookup %s", "", T::Reverse}},
        {SslReverse, ipc::sslReverseToggle, kPrivileged, {"Turn reverse SSL lookup %s", "", T::SslReverse}},
        // The service's life.
        {Exit, exitRequest, kPrivileged, {"Shutdown the client"}},
        {Help, ipc::help, kOpen, {"Help"}},
        // The commands the help does not show.
        {IsService, isService},
        {Show, show},
        {ReverseOn, ipc::reverseOn, kPrivileged},
        {ReverseOff, ipc::reverseOff, kPrivileged},
        {SslReverseOn, ipc::sslReverseOn, kPrivileged},
        {SslReverseOff, ipc::sslReverseOff, kPrivileged},
        {Version, version},
        // The configuration: written by administrators, read by everyone.
        {ConfigWriteString, configWriteString, kPrivileged},
        {ConfigWriteBool, configWriteBool, kPrivileged},
        {ConfigWriteInt, configWriteInt, kPrivileged},
        {ConfigReadString, configReadString},
        {ConfigReadLong, configReadLong},
        {ConfigReadInt, configReadLong},
        {ConfigReadBool, configReadBool},
        {ConfigHasKey, configHasKey},
        // Any event at all, with what it carries: the service GUI's channel
        // for its administrators.
        {Event, injectEvent, kPrivileged},
        {GetConnectionIpAsString, connectionIp},
        {GetSslPeerInfoString, sslPeerInfo},
        // The service's life: its configuration is erased when it ends.
        {DeleteConfigOnExit, deleteConfigOnExit, kPrivileged},
        {IsAdministrator, isAdministrator},
    };
    return table;
}

wxString unknownRequestReply(const wxString& received)
{
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", received);
}
