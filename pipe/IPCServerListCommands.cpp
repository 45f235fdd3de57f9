// The manual server list, the reverse clients of a server and the switches
// of reverse lookup. The list changes only through the handlers of the
// events queued here; these commands never write it themselves.

#include "contract/ThreadEvents.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "foundation/ServerListPosts.h"
#include "payloads/ReversePayload.h"
#include "payloads/StringPayload.h"
#include "pipe/IPCCommandHandlers.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/PipeRequest.h"

namespace {
constexpr int32_t kDefaultServerPort = 17625;
constexpr int32_t kDefaultReverseClientPort = 17627;
const char* const kSpecifyReverseClient = "ERROR: Specify <server serial>,<client[:port]>";
const char* const kSpecifyServer = "ERROR: Specify <host[:port]>, the port from 1 to 65535";
// This client has no rendezvous service: a rendezvous address would be
// queued for a handler that does not exist and "OK" would mean nothing.
const char* const kRendezvousNotHandled =
    "ERROR: Farlink rendezvous addresses are not handled by this client (nothing was changed)";

// The add and remove commands share one body; the id is the only difference.
template <int HostPortId>
wxString changeServerList(IPCCommandContext& c)
{
    wxString text = c.request.field(2);
    text.Trim(true).Trim(false);
    if (isFarlinkAddress(text))
        return kRendezvousNotHandled;
    HostPort server;
    if (!readTypedHostPort(text, kDefaultServerPort, server))
        return kSpecifyServer;
    postHostPortEvent<HostPortId>(typedHost(server), server.port);
    return "OK";
}

std::vector<wxString> manualHubs(Application& application)
{
    return IPCRequestFields::splitList(application.read(cfg::ManualHubs));
}

template <int Id>
wxString reverseClient(IPCCommandContext& c)
{
    const wxString& serial = c.request.field(2);
    const wxString& client = c.request.field(3);
    HostPort clientAddress;
    if (serial.empty() || !readTypedHostPort(client, kDefaultReverseClientPort, clientAddress))
        return kSpecifyReverseClient;
    ReversePayload payload;
    payload.serverSerial = serial;
    payload.clientHost = typedHost(clientAddress);
    payload.clientPort = clientAddress.port;
    postEvent<Id>(appObject(), payload);
    return "OK";
}

// The empty word toggles; "ON" and "OFF" toggle only when the setting is
// the other way.
template <int Id>
wxString lookupSwitch(IPCCommandContext& c, const cfg::BoolKey& key, const char* word)
{
    wxString asked(word);
    bool toggle = asked.empty();
    if (!toggle) {
        bool on = c.application.read(key);
        toggle = (!on && asked.CmpNoCase("ON") == 0) || (on && asked.CmpNoCase("OFF") == 0);
    }
    if (toggle)
        postEvent<Id>(appObject());
    return "OK";
}
} // namespace

namespace ipc {

wxString manualHubAdd(IPCCommandContext& c)
{
    return changeServerList<EVT_ID_MANUAL_HUB_ADD>(c);
}
wxString manualHubRemove(IPCCommandContext& c)
{
    return changeServerList<EVT_ID_MANUAL_HUB_REMOVE>(c);
}

wxString manualHubRemoveAll(IPCCommandContext& c)
{
    for (const wxString& entry : manualHubs(c.application)) {
        if (isFarlinkAddress(entry)) {
            postFarlinkEvent<EVT_ID_FARLINK_HUB_REMOVE>(entry);
            continue;
        }
        HostPort server;
        if (readStoredHostPort(entry, server))
            postHostPortEvent<EVT_ID_MANUAL_HUB_REMOVE>(typedHost(server), server.port);
    }
    return "OK";
}

wxString manualHubList(IPCCommandContext& c)
{
    wxString text;
    for (const wxString& entry : manualHubs(c.application))
        text << entry << "\n";
    return text;
}

wxString addReverse(IPCCommandContext& c)
{
    return reverseClient<EVT_ID_ADD_REVERSE_CLIENT>(c);
}
wxString removeReverse(IPCCommandContext& c)
{
    return reverseClient<EVT_ID_REMOVE_REVERSE_CLIENT>(c);
}

wxString listReverse(IPCCommandContext& c)
{
    const wxString& serial = c.request.field(2);
    StringPayload payload;
    payload.string = serial;
    c.pending.waitForKey(serial);
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS>(appObject(), payload);
    return wxString();
}

wxString reverseToggle(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_REVERSE_LOOKUP>(c, cfg::ReverseLookup, "");
}
wxString reverseOn(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_REVERSE_LOOKUP>(c, cfg::ReverseLookup, "ON");
}
wxString reverseOff(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_REVERSE_LOOKUP>(c, cfg::ReverseLookup, "OFF");
}
wxString sslReverseToggle(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_SSL_REVERSE_LOOKUP>(c, cfg::SSLReverseLookup, "");
}
wxString sslReverseOn(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_SSL_REVERSE_LOOKUP>(c, cfg::SSLReverseLookup, "ON");
}
wxString sslReverseOff(IPCCommandContext& c)
{
    return lookupSwitch<EVT_ID_SET_SSL_REVERSE_LOOKUP>(c, cfg::SSLReverseLookup, "OFF");
}

} // namespace ipc
