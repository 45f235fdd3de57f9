/*
 * Answers pipe requests by small handlers that turn the request's text fields into calls on the
 * application or the server and return the reply as text. The table pairs each keyword with its
 * handler, which is called with the request's context. The handlers defined here answer at once
 * and register no wait. Where a command has arguments, field 2 carries the key or the connection
 * number, and what follows it the value, default or flag.
 */
#include "service/IPCCommandTable.h"

#include "app/interface/Application.h"
#include "service/IPCConfigPresence.h"
#include "service/IPCRequestFields.h"
#include "service/IPCServer.h"

namespace {
const char* const kVersionText = "5.1.3";

wxString boolReply(bool value)
{
    return value ? "TRUE" : "FALSE";
}

wxString isService(IPCCommandContext& c)
{
    return boolReply(c.server.isRunningAsService());
}

wxString version(IPCCommandContext&)
{
    return kVersionText;
}

// The configuration commands name the key by field 2 exactly as received.
wxString configWriteString(IPCCommandContext& c)
{
    c.application.configWriteString(c.request.field(2), c.request.restAfterComma(2));
    return "OK";
}

wxString configWriteBool(IPCCommandContext& c)
{
    c.application.configWriteBool(c.request.field(2), IPCRequestFields::flagOf(c.request.field(3)));
    return "OK";
}

wxString configWriteInt(IPCCommandContext& c)
{
    c.application.configWriteInt(c.request.field(2), IPCRequestFields::integerOf(c.request.field(3)),
                                 IPCRequestFields::flagOf(c.request.field(4)));
    return "OK";
}

wxString configReadString(IPCCommandContext& c)
{
    // A request without a third field has an empty default.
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

// Keeps the low 16 bits of the number, so 65537 becomes 1 and -1 becomes 65535, without an error.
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
    // Only sets the flag; nothing is deleted during the request.
    c.application.deleteConfigOnExit = true;
    return "OK";
}
} // namespace

const std::vector<IPCCommand>& ipcCommandTable()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<IPCCommand> table = {
        {"IS SERVICE", isService},
        {"VERSION", version},
        {"CONFIG_WRITE_STRING", configWriteString},
        {"CONFIG_WRITE_BOOL", configWriteBool},
        {"CONFIG_WRITE_INT", configWriteInt},
        {"CONFIG_READ_STRING", configReadString},
        {"CONFIG_READ_LONG", configReadLong},
        {"CONFIG_READ_INT", configReadLong},
        {"CONFIG_READ_BOOL", configReadBool},
        {"GET_CONNECTION_IP_AS_STRING", connectionIp},
        {"GET_SSL_PEER_INFO_STRING", sslPeerInfo},
        {"DELETE_CONFIG_ON_EXIT", deleteConfigOnExit},
        {kConfigHasKeyCommand, configHasKey},
    };
    return table;
}

wxString unknownRequestReply(const wxString& received)
{
    // The request is an argument and not part of the format, so percent signs in it stay as they
    // are.
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", received);
}
