/*
 * Keeps the table of server connections and drives the lookup services through thread events on
 * the application object. An announced transport enters at handleLookupStateChange, becomes a
 * connection in the table and leaves through handleConnectionEvent once it has closed. The refresh
 * and shutdown threads close and stop nothing themselves: they post events and leave the work to
 * the handlers. Shutdown runs from handleDriverStopped through a polling thread to
 * handleLookupServicesStop, and the destructor covers a chain that did not finish.
 * connectionsMutex guards the table; refreshMutex and its condition serve the sleeps of both
 * threads.
 */
#include "core/session/ConnectionManager.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "core/session/Connection.h"
#include "core/discovery/ManualLookupService.h"
#include "core/discovery/ReverseLookupService.h"
#include "core/discovery/SSLReverseLookupService.h"
#include "core/transport/TCPTransport.h"
#include "core/transport/Transport.h"
#include "core/discovery/WindowsLiteLookupService.h"
#include "foundation/JoinThread.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/HostPortPayload.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <chrono>

namespace {

// A connection unbinds its handlers from the application object when it is
// destroyed, which is only safe on the main thread. The last holder may be a
// driver-link thread that has just queued a message; it hands the deletion
// to the main thread's event loop.
struct MainThreadDelete {
    void operator()(Connection* connection) const
    {
        wxEvtHandler* target = appObject();
        // Without an application object there is no event loop to queue on, so the connection is
        // deleted in place, whatever the thread.
        if (wxThread::IsMain() || !target) {
            delete connection;
            return;
        }
        target->CallAfter([connection] { delete connection; });
    }
};

} // namespace

// In the order they are bound and unbound.
const EventHandlerRow<ConnectionManager> ConnectionManager::kBindings[] = {
    onEvent<EVT_ID_LOOKUP_STATE_CHANGED>(&ConnectionManager::handleLookupStateChange),
    onEvent<EVT_ID_MANUAL_HUB_REMOVE>(&ConnectionManager::handleRemoveHub),
    onEvent<EVT_ID_CONNECTION_EVENT>(&ConnectionManager::handleConnectionEvent),
    onEvent<EVT_ID_STOP_ALL_CONNECTIONS>(&ConnectionManager::handleDriverStopped),
    onEvent<EVT_ID_REFRESH_LOOKUPS>(&ConnectionManager::handleRefreshLookups),
    onEvent<EVT_ID_CLOSE_ALL_CONNECTIONS>(&ConnectionManager::handlePowerSuspend),
    onEvent<EVT_ID_ALL_CONNECTIONS_STOPPED>(&ConnectionManager::handleLookupServicesStop),
};

ConnectionManager::ConnectionManager(Application* app, DriverSlot* slot)
    : driverSlot(slot), application(app), eventTarget(appObject())
{
    // POSIX sockets need no library start-up, so unlike Winsock nothing can
    // fail here.
    TCPTransport::globalInit();
    logCaFile();
    // Bound before the services exist, so that an announcement from one of them finds its handler.
    bindEvents();
    createLookupServices();
    if (DriverSlot::Use driver = useDriver(driverSlot))
        driver->setServerRoute(this);
    // Started last: the thread uses application, eventTarget and the refresh condition as soon as
    // it runs.
    autoRefreshThread = std::thread(&ConnectionManager::autoRefreshThreadRoutine, this);
}

ConnectionManager::~ConnectionManager()
{
    // A shutdown still waiting for connections would wait forever: they are
    // closed on the main thread, which is here now.
    {
        std::lock_guard<std::mutex> lock(refreshMutex);
        destroying = true;
    }
    // Both threads sleep on this condition. The refresh thread wakes too, finds its own flag still
    // unset and sleeps on until stopRefreshThread.
    refreshCondition.notify_all();
    joinThread(shutdownThread);
    // Comes after the join above because the shutdown thread calls stopRefreshThread as well; the
    // two must not join the refresh thread at the same time.
    stopRefreshThread();
    if (DriverSlot::Use driver = useDriver(driverSlot))
        driver->setServerRoute(nullptr);
    // Without a finished shutdown chain the services and connections are
    // still here: stop them the same way before they go.
    destroyLookupServices(true);
    events.reset();
    std::map<uint16_t, std::shared_ptr<Connection>> remaining;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // The table is emptied under the lock but the connections are destroyed after it: a
        // connection's destructor waits for its close thread, and a findConnection on another
        // thread must not be held up for that long.
        remaining.swap(connections);
    }
    remaining.clear();
    TCPTransport::globalCleanup();
}

void ConnectionManager::logCaFile()
{
    if (!application)
        return;
    wxString caFile = application->read(cfg::SSLCAFile);
    if (!caFile.empty())
        wxLogMessage("Using SSL CA File %s", caFile);
}

void ConnectionManager::bindEvents()
{
    if (!eventTarget) {
        wxLogError("No application object to bind the connection manager on");
        return;
    }
    events = EventBindings(this, kBindings);
}

void ConnectionManager::createLookupServices()
{
    lookupServices.push_back(
        std::make_unique<WindowsLiteLookupService>(application, "Bonjour", "Bonjour", "_zrusb._tcp"));
    lookupServices.push_back(
        std::make_unique<WindowsLiteLookupService>(application, "Bonjour SSL", "Bonjour SSL", "_ssl_zrusb._tcp"));
    lookupServices.push_back(std::make_unique<ManualLookupService>(application));
    lookupServices.push_back(std::make_unique<ReverseLookupService>(application));
    lookupServices.push_back(std::make_unique<SSLReverseLookupService>(application));
}

// Works in separate passes, so every service is stopped before the first is unbound, and unbound
// before the first is destroyed. The shutdown chain passes false because its thread has already
// posted the stop command. A second call finds the list empty and does nothing.
void ConnectionManager::destroyLookupServices(bool stopFirst)
{
    if (stopFirst)
        for (auto& service : lookupServices)
            service->stop();
    for (auto& service : lookupServices)
        service->unbindEvents();
    lookupServices.clear();
}

// ---------------------------------------------------------------------------
// The connection table

std::optional<uint16_t> ConnectionManager::pickConnectionId(uint16_t next, const std::function<bool(uint16_t)>& taken)
{
    // A start outside the range, such as 0 or 65535, begins at 1.
    uint16_t id = (next < FirstConnectionId || next > LastConnectionId) ? FirstConnectionId : next;
    // LastConnectionId tries visit each id from 1 to 65534 exactly once, whatever the start. With
    // next = 65534 and that id taken, the search goes on at 1.
    for (uint32_t tried = 0; tried < LastConnectionId; ++tried) {
        if (!taken(id))
            return id;
        id = id == LastConnectionId ? FirstConnectionId : static_cast<uint16_t>(id + 1);
    }
    return std::nullopt;
}

std::shared_ptr<Connection> ConnectionManager::findConnection(uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    auto it = connections.find(connectionId);
    // The pointer is copied while the lock is held; after that the caller's copy keeps the
    // connection alive without the lock.
    return it == connections.end() ? nullptr : it->second;
}

size_t ConnectionManager::connectionCount()
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return connections.size();
}

wxString ConnectionManager::getConnectionIpString(uint16_t connectionId)
{
    std::shared_ptr<Connection> connection = findConnection(connectionId);
    return connection ? connection->getPeerAddressString() : wxString();
}

wxString ConnectionManager::getSSLPeerInfoString(uint16_t connectionId)
{
    std::shared_ptr<Connection> connection = findConnection(connectionId);
    return connection ? connection->getSSLPeerInfo() : wxString();
}

std::shared_ptr<Connection> ConnectionManager::removeConnection(uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    auto it = connections.find(connectionId);
    // Only a connection that has really closed leaves; a stray state-8 event
    // must not tear down a live one.
    if (it == connections.end() || it->second->getState() != Connection::StateClosed)
        return nullptr;
    // Moved out before the erase, so that erasing does not run the connection's destructor under
    // the lock; the caller decides when it goes.
    std::shared_ptr<Connection> connection = std::move(it->second);
    connections.erase(it);
    return connection;
}

// The caller holds connectionsMutex. Either match is enough: a server already connected under this
// name is a duplicate even at another address, and so is another name at a host and port in use.
bool ConnectionManager::isDuplicateLocked(const wxString& name, const wxString& host, int port) const
{
    for (const auto& entry : connections)
        if (entry.second->isServerName(name) || entry.second->matchesHostPort(host, port))
            return true;
    return false;
}

bool ConnectionManager::sendToServer(uint16_t connectionId, uint8_t* message, TypeRule rule)
{
    if (!message)
        return false;
    std::shared_ptr<Connection> connection = findConnection(connectionId);
    if (!connection)
        return false;
    if (rule) {
        ServerVersion version{connection->getServerMajor(), connection->getServerMinor(),
                              connection->getServerRevision()};
        // The type byte is rewritten in place, and only once the connection is found, so a message
        // given back with false is unchanged. It must happen before the hand-over below, after
        // which the message belongs to the connection.
        message[0] = rule(message[0], version);
    }
    connection->sendToServer(message);
    return true;
}

void ConnectionManager::closeAllConnections()
{
    if (eventTarget)
        postEvent<EVT_ID_CLOSE_CONNECTION>(eventTarget, -1);
}

void ConnectionManager::closeConnectionByHostPort(const wxString& host, int port)
{
    // An int rather than an id type, so that -1 can mean no match. The check before posting
    // matters: -1 sent on would ask for every connection to close.
    int found = -1;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (const auto& entry : connections) {
            if (entry.second->matchesHostPort(host, port)) {
                found = entry.first;
                break;
            }
        }
    }
    if (found >= 0 && eventTarget)
        postEvent<EVT_ID_CLOSE_CONNECTION>(eventTarget, found);
}

void ConnectionManager::postLookupControl(int32_t command)
{
    if (eventTarget)
        postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(eventTarget, LookupStateControlEvent(wxString(), command));
}

// ---------------------------------------------------------------------------
// Thread events

void ConnectionManager::handleLookupStateChange(LookupStateChangePayload payload)
{
    std::unique_ptr<Transport> transport = payload.takeTransport();
    if (!transport)
        return;
    // Held from the duplicate check to the insertion, so the check, the choice of id and the new
    // entry see the same table. It is declared after the transport, so on an early return the lock
    // is released before the transport is destroyed.
    std::unique_lock<std::mutex> lock(connectionsMutex);
    if (isDuplicateLocked(payload.name, transport->getHost(), transport->getPort()))
        return; // the transport goes with this scope
    std::optional<uint16_t> id =
        pickConnectionId(nextConnectionId, [this](uint16_t candidate) { return connections.count(candidate) > 0; });
    if (!id) {
        lock.unlock();
        wxLogError("No connection id is free for %s", payload.name);
        return;
    }
    // release() hands the transport to the connection. The custom deleter travels with every copy
    // of the shared pointer, so it applies whichever holder lets go last.
    connections[*id] = std::shared_ptr<Connection>(
        new Connection(transport.release(), application, payload.name, *id, driverSlot, payload.chosenByUser),
        MainThreadDelete());
    // Moving on past the id just given, 7 to 8 or 65534 to 1, keeps a freed id from being reused
    // at once, while events or messages naming the old connection may still be queued.
    nextConnectionId = *id == LastConnectionId ? FirstConnectionId : static_cast<uint16_t>(*id + 1);
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connectionEvent)
{
    event.Skip();
    if (connectionEvent.state != ConnectionEvent::StateClosed)
        return;
    // Dropped outside the lock: the connection's destructor waits for its
    // close thread.
    std::shared_ptr<Connection> closed = removeConnection(connectionEvent.connectionId);
    closed.reset();
}

void ConnectionManager::handleRemoveHub(wxThreadEvent& event, const HostPortPayload& payload)
{
    event.Skip();
    closeConnectionByHostPort(payload.host, payload.port);
}

void ConnectionManager::handlePowerSuspend()
{
    closeAllConnections();
}

void ConnectionManager::handleRefreshLookups()
{
    postLookupControl(LookupStateControlEvent::CommandRefresh);
}

void ConnectionManager::handleDriverStopped()
{
    // One shutdown per manager: a repeated request changes nothing.
    if (shutdownThread.joinable())
        return;
    shutdownThread = std::thread(&ConnectionManager::shutdownThreadRoutine, this);
}

void ConnectionManager::handleLookupServicesStop()
{
    // Unbinding first means no late announcement can put a new connection into the table while the
    // services are taken down.
    events.reset();
    destroyLookupServices(false);
    if (eventTarget)
        postEvent<EVT_ID_SHUTDOWN>(eventTarget);
}

// ---------------------------------------------------------------------------
// Threads

bool ConnectionManager::refreshPause()
{
    std::unique_lock<std::mutex> lock(refreshMutex);
    // Gives the flag's value: false after a full undisturbed step, true as soon as a stop is
    // requested.
    return refreshCondition.wait_for(lock, std::chrono::milliseconds(RefreshStepMs),
                                     [this] { return stopAutoRefresh.load(); });
}

void ConnectionManager::autoRefreshThreadRoutine()
{
    // Read once as the thread starts, so a later change of the setting does not reach a running
    // manager.
    long period = application ? application->read(cfg::AutoRefreshLookupPeriod) : cfg::AutoRefreshLookupPeriod.def;
    if (period <= 0) {
        // Without a pause the refreshes would follow each other back to back.
        wxLogMessage("Automatic lookup refresh is off (period %ld)", period);
        return;
    }
    while (!stopAutoRefresh) {
        // The period is in seconds and a step is 500 ms, hence twice as many steps: a period of 60
        // gives 120 steps. The first refresh comes after one full period, not at the start.
        for (long step = 0; step < 2 * period; ++step)
            if (refreshPause())
                return;
        if (eventTarget)
            postEvent<EVT_ID_REFRESH_LOOKUPS>(eventTarget);
    }
}

void ConnectionManager::stopRefreshThread()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the notification could fall
        // between a sleeper's check of the flag and its wait, and be missed until the step ends.
        std::lock_guard<std::mutex> lock(refreshMutex);
        stopAutoRefresh = true;
    }
    refreshCondition.notify_all();
    joinThread(autoRefreshThread);
}

void ConnectionManager::shutdownThreadRoutine()
{
    // Joined first, so the refresh thread posts nothing more once the stop command is out.
    stopRefreshThread();
    postLookupControl(LookupStateControlEvent::CommandStop);
    closeAllConnections();
    // The count falls as the main thread handles each closed event, so this thread must only wait.
    // A manager being destroyed ends the wait without the final event, and the destructor does the
    // remaining work.
    while (connectionCount() != 0)
        if (shutdownPause())
            return;
    if (eventTarget)
        postEvent<EVT_ID_ALL_CONNECTIONS_STOPPED>(eventTarget);
}

bool ConnectionManager::shutdownPause()
{
    std::unique_lock<std::mutex> lock(refreshMutex);
    return refreshCondition.wait_for(lock, std::chrono::milliseconds(ShutdownPollMs), [this] { return destroying; });
}
