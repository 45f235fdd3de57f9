/*
 * Keeps a comma-separated server list in the configuration and announces its entries as
 * unconnected transports. After a delay, a startup thread posts an event whose handler announces
 * the whole list; refresh does the same again. Add and remove events edit the stored text, and an
 * added server is announced at once. The list is read afresh from the configuration each time, so
 * no copy of it has to be kept in step.
 */
#include "core/discovery/ManualLookupService.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "core/transport/TCPTransport.h"
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "payloads/HostPortPayload.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <chrono>
#include <memory>

namespace {

const wxChar ListSeparator = ',';

// Every element between commas, empty ones included.
std::vector<wxString> splitList(const wxString& list)
{
    std::vector<wxString> elements;
    // This mode keeps empty elements: "a,,b" gives "a", "" and "b". Callers must therefore cope
    // with empty text.
    wxStringTokenizer tokens(list, ListSeparator, wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        elements.push_back(tokens.GetNextToken());
    return elements;
}

// Whether a listed element names the server, its host with or without
// brackets.
bool namesServer(const wxString& element, const HostPort& server)
{
    HostPort listed;
    return readStoredHostPort(element, listed) && listed.host == server.host && listed.port == server.port;
}

} // namespace

// In the order they are bound and unbound.
const EventHandlerRow<ManualLookupService> ManualLookupService::kBindings[] = {
    onEvent<EVT_ID_MANUAL_HUB_ADD>(&ManualLookupService::addManualHub),
    onEvent<EVT_ID_START_MANUAL_HUBS>(&ManualLookupService::handleStartEvent),
    onEvent<EVT_ID_MANUAL_HUB_REMOVE>(&ManualLookupService::handleRemoveManualHub),
};

ManualLookupService::ManualLookupService(Application* application)
    : LookupService(application, "Manual", "Manually specify servers"), events(this, kBindings)
{
    // Started in the constructor body, when the members the routine uses are already constructed.
    startupThread = std::thread(&ManualLookupService::startupThreadRoutine, this);
}

ManualLookupService::~ManualLookupService()
{
    {
        // The flag changes under the mutex so that the startup thread cannot test it, miss the
        // notification and then sleep through the whole delay while the join below waits.
        std::lock_guard<std::mutex> lock(startupMutex);
        cancelStartup = true;
    }
    startupCondition.notify_all();
    if (startupThread.joinable())
        startupThread.join();
    unbindEvents();
}

void ManualLookupService::unbindEvents()
{
    LookupService::unbindEvents();
    events.reset();
}

void ManualLookupService::startupThreadRoutine()
{
    std::unique_lock<std::mutex> lock(startupMutex);
    // True means the destructor cancelled the wait; false means the delay ran out. The predicate
    // also covers a cancel set before the wait began and spurious wake-ups.
    if (startupCondition.wait_for(lock, std::chrono::milliseconds(StartupDelayMs), [this] { return cancelStartup; }))
        return;
    lock.unlock();
    if (wxEvtHandler* target = appObject())
        postEvent<EVT_ID_START_MANUAL_HUBS>(target);
}

void ManualLookupService::handleStartEvent()
{
    start();
}

void ManualLookupService::start()
{
    startManualHubs();
}

void ManualLookupService::refresh()
{
    startManualHubs();
}

void ManualLookupService::stop()
{
    // Connected servers stay connected; there is nothing running to stop.
}

bool ManualLookupService::isListableHost(const wxString& host)
{
    // A comma inside a host would split it into two elements the next time the list is read.
    if (host.find(ListSeparator) == wxString::npos)
        return true;
    wxLogError("Refusing manual server host \"%s\": a host may not contain ','", host);
    return false;
}

bool ManualLookupService::parseEntry(const wxString& text, Entry& out)
{
    HostPort listed;
    // Elements rejected here are not announced, but they remain in the stored list.
    if (isFarlinkAddress(text) || !readStoredHostPort(text, listed))
        return false;
    out.text = text;
    out.host = typedHost(listed);
    out.port = listed.port;
    return true;
}

std::vector<ManualLookupService::Entry> ManualLookupService::parseManualHubs(const wxString& list)
{
    std::vector<Entry> entries;
    for (const wxString& element : splitList(list)) {
        Entry entry;
        if (parseEntry(element, entry))
            entries.push_back(entry);
    }
    return entries;
}

bool ManualLookupService::isSslPort(int port, const wxString& list)
{
    for (const wxString& element : splitList(list)) {
        // Text that is not wholly a number is skipped: with "x,9000" and port 9000, "x" fails to
        // convert and the second element matches. Comparing as long keeps an oversized value from
        // wrapping into a valid port.
        long value = 0;
        if (!element.empty() && element.ToLong(&value, 10) && value == port)
            return true;
    }
    return false;
}

void ManualLookupService::announce(const wxString& host, int port, const wxString& name)
{
    // TLS is chosen by port alone, whatever the host.
    bool ssl = isSslPort(port, app->read(cfg::SSLPort));
    postLookupStateChange(std::make_unique<TCPTransport>(-1, app, host, port, ssl), name);
}

void ManualLookupService::startManualHubs()
{
    for (const Entry& entry : parseManualHubs(app->read(cfg::ManualHubs)))
        announce(entry.host, entry.port, entry.text);
}

void ManualLookupService::addManualHub(wxThreadEvent& event, const HostPortPayload& payload)
{
    // Skipped before any early return, so other handlers get the event even when the server is
    // refused.
    event.Skip();
    HostPort server;
    if (!isListableHost(payload.host) || !readListedServer(payload.host, payload.port, server))
        return;
    const wxString entry = typedHostPortText(server);
    wxString list = app->read(cfg::ManualHubs);
    // Duplicates are found by parsed host and port, not by text, so another spelling of a listed
    // server is not added. A server already listed is not announced again either.
    for (const wxString& element : splitList(list))
        if (namesServer(element, server))
            return;
    // The separator is added only to a list with content: "a" becomes "a,b", and an empty list
    // becomes "b".
    list = list.empty() ? entry : list + ListSeparator + entry;
    // A failed write is only logged; the server is still announced, but a later read of the list
    // will not contain it.
    if (!app->configWriteString(cfg::ManualHubs.path, list))
        wxLogError("Could not store the manual server list with %s added", entry);
    announce(typedHost(server), server.port, entry);
}

bool ManualLookupService::readListedServer(const wxString& host, int port, HostPort& out)
{
    if (readEventHost(host, port, out))
        return true;
    wxLogError("Refusing manual server host \"%s\" with port %d: not a host and port of the list", host, port);
    return false;
}

void ManualLookupService::handleRemoveManualHub(wxThreadEvent& event, const HostPortPayload& payload)
{
    event.Skip();
    removeManualHub(payload.host, payload.port);
}

void ManualLookupService::removeManualHub(const wxString& host, int port)
{
    HostPort server;
    if (!isListableHost(host) || !readListedServer(host, port, server))
        return;
    const wxString entry = typedHostPortText(server);
    bool removed = false;
    wxString kept;
    // Rebuilds the list without any element naming the server, duplicates included, and drops
    // empty elements: removing a from "a,,b,a" leaves "b". Elements that cannot be parsed match
    // nothing and are kept as they stand.
    for (const wxString& element : splitList(app->read(cfg::ManualHubs))) {
        if (namesServer(element, server)) {
            removed = true;
            continue;
        }
        if (element.empty())
            continue;
        if (!kept.empty())
            kept += ListSeparator;
        kept += element;
    }
    // Without a match nothing is written, so the stored text keeps even its empty elements.
    if (!removed)
        return;
    if (!app->configWriteString(cfg::ManualHubs.path, kept))
        wxLogError("Could not store the manual server list with %s removed", entry);
}
