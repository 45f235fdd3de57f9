#include "pipe/IPCCommandTable.h"

#include "engine/LocalApplication.h"
#include "contract/ThreadEvents.h"
#include "contract/Application.h"
#include "contract/ProductIdentity.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/ClearAutoUsePayload.h"
#include "pipe/IPCCommandHandlers.h"
#include "pipe/IPCConfigPresence.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/IPCServer.h"
#include "pipe/SerializedEventInjector.h"

const char* const kAccessDeniedReply = "ERROR: Access denied";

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

wxString post(int id)
{
    postThreadEvent(appObject(), id);
    return "OK";
}

wxString isService(IPCCommandContext& c)
{
    return boolReply(c.server.isRunningAsService());
}

wxString version(IPCCommandContext&)
{
    return kProductVersion;
}

wxString clientState(IPCCommandContext& c)
{
    return c.engine ? c.engine->clientStateXml() : wxString();
}

wxString exitRequest(IPCCommandContext&)
{
    // The pipe never asks: the exit goes ahead while devices are in use.
    AppExitRequestPayload payload;
    payload.askIfDevicesInUse = false;
    postThreadEventPayload(appObject(), EVT_ID_APP_EXIT_REQUEST, payload);
    return "OK";
}

wxString stopUsingAll(IPCCommandContext&)
{
    return post(EVT_ID_STOP_USING_ALL);
}
wxString stopUsingAllLocal(IPCCommandContext&)
{
    return post(EVT_ID_STOP_USING_ALL_LOCAL);
}
wxString show(IPCCommandContext&)
{
    return post(EVT_ID_SHOW_MAIN_WINDOW);
}
wxString autoFind(IPCCommandContext&)
{
    return post(EVT_ID_SET_AUTO_FIND);
}
wxString clearLog(IPCCommandContext&)
{
    return post(EVT_ID_CLEAR_LOG);
}
wxString autoUseAll(IPCCommandContext&)
{
    return post(EVT_ID_TOGGLE_AUTO_USE_ALL);
}

wxString autoUseHub(IPCCommandContext& c)
{
    wxString name = c.request.field(2);
    name.Trim(true).Trim(false);
    postThreadEventString(appObject(), EVT_ID_AUTO_USE_HUB_BY_NAME, name);
    return "OK";
}

wxString autoUseClearAll(IPCCommandContext&)
{
    ClearAutoUsePayload payload;
    payload.scope = kClearAllPattern;
    postThreadEventPayload(appObject(), EVT_ID_CLEAR_AUTO_USE, payload);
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

constexpr bool kChanges = true;
} // namespace

const std::vector<IPCCommand>& ipcCommandTable()
{
    static const std::vector<IPCCommand> table = {
        {"USE", ipc::use},
        {"EXIT", exitRequest, kChanges},
        {"STOP USING", ipc::stopUsing},
        {"STOP USING ALL", stopUsingAll},
        {"STOP USING ALL LOCAL", stopUsingAllLocal},
        {"DEVICE RENAME", ipc::deviceRename},
        {"DEVICE INFO", ipc::deviceInfo},
        {"LIST", ipc::list},
        {"GET CLIENT STATE", clientState},
        {"HELP", ipc::help},
        {"IS SERVICE", isService},
        {"SHOW", show},
        {"AUTOFIND", autoFind},
        {"CLEAR LOG", clearLog},
        {"REVERSE", ipc::reverseToggle},
        {"REVERSE ON", ipc::reverseOn},
        {"REVERSE OFF", ipc::reverseOff},
        {"SSLREVERSE", ipc::sslReverseToggle},
        {"SSLREVERSE ON", ipc::sslReverseOn},
        {"SSLREVERSE OFF", ipc::sslReverseOff},
        {"AUTO USE ALL", autoUseAll},
        {"AUTO USE HUB", autoUseHub},
        {"AUTO USE PORT", ipc::autoUsePort},
        {"AUTO USE DEVICE", ipc::autoUseDevice},
        {"AUTO USE DEVICE PORT", ipc::autoUseDevicePort},
        {"AUTO USE CLEAR ALL", autoUseClearAll},
        {"MANUAL HUB ADD", ipc::manualHubAdd},
        {"MANUAL HUB REMOVE", ipc::manualHubRemove},
        {"MANUAL HUB REMOVE ALL", ipc::manualHubRemoveAll},
        {"MANUAL HUB LIST", ipc::manualHubList},
        {"ADD REVERSE", ipc::addReverse},
        {"REMOVE REVERSE", ipc::removeReverse},
        {"LIST REVERSE", ipc::listReverse},
        // A hook entry among the texts changes the service; the handler
        // tells the texts apart.
        {"CUSTOM EVENT", ipc::customEvent},
        {"SERVER INFO", ipc::serverInfo},
        {"SERVER RENAME", ipc::serverRename},
        {"VERSION", version},
        {"CONFIG_WRITE_STRING", configWriteString, kChanges},
        {"CONFIG_WRITE_BOOL", configWriteBool, kChanges},
        {"CONFIG_WRITE_INT", configWriteInt, kChanges},
        {"CONFIG_READ_STRING", configReadString},
        {"CONFIG_READ_LONG", configReadLong},
        {"CONFIG_READ_INT", configReadLong},
        {"CONFIG_READ_BOOL", configReadBool},
        {"EVT", injectEvent, kChanges},
        {"GET_CONNECTION_IP_AS_STRING", connectionIp},
        {"GET_SSL_PEER_INFO_STRING", sslPeerInfo},
        {"DELETE_CONFIG_ON_EXIT", deleteConfigOnExit, kChanges},
        {kConfigHasKeyCommand, configHasKey},
    };
    return table;
}

wxString unknownRequestReply(const wxString& received)
{
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", received);
}
