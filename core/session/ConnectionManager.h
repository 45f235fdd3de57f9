#pragma once
// The single owner of the client's server connections and of its lookup
// services. Every transport a lookup service announces (thread event 12)
// becomes a Connection with the next free 16-bit id unless a connection to
// that server already exists; a connection leaves once it has reported
// itself closed (state 8). A refresh thread asks every lookup service to look
// again at a fixed period, and the shutdown thread carries out the
// connection part of the application's shutdown chain (32 -> 33 -> 34).
//
// Ownership: the manager holds each connection through a shared pointer, and
// findConnection hands out another one, so a driver-link thread that is
// queueing a message keeps the connection alive while the main thread drops
// it. A connection binds its handlers on the application object and must be
// destroyed on the main thread; when the last holder lets go on another
// thread, the destruction is queued to the main thread instead.
//
// Threads: the main thread runs construction, destruction and every handler,
// and alone inserts into and removes from the connection table; the refresh
// and shutdown threads belong to the manager and are joined by it; any thread
// may call findConnection, connectionCount and the route to a server.

#include "contract/EventBindings.h"
#include "core/session/DriverSlot.h"
#include "core/session/DriverServerRoute.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Application;
class Connection;
class ConnectionEvent;
class HostPortPayload;
class LookupService;
class LookupStateChangePayload;

class ConnectionManager : public wxObject, public DriverServerRoute {
public:
    static constexpr uint16_t FirstConnectionId = 1;
    static constexpr uint16_t LastConnectionId = 65534;
    static constexpr int ShutdownPollMs = 300;
    static constexpr int RefreshStepMs = 500;

    ConnectionManager(Application* application, DriverSlot* driverSlot);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Any thread. The connection stays valid for as long as the caller keeps
    // the pointer, even when the main thread drops it meanwhile.
    std::shared_ptr<Connection> findConnection(uint16_t connectionId);
    size_t connectionCount();
    // Empty texts for an id that no connection has.
    wxString getConnectionIpString(uint16_t connectionId);
    wxString getSSLPeerInfoString(uint16_t connectionId);

    void closeAllConnections();
    // Closes the first connection (lowest id) whose transport has this host
    // text and port; nothing when none has.
    void closeConnectionByHostPort(const wxString& host, int port);
    // Starts (0), stops (1) or refreshes (2) every lookup service.
    void postLookupControl(int32_t command);

    // DriverServerRoute: the driver link's way to a server connection.
    bool sendToServer(uint16_t connectionId, uint8_t* message, TypeRule rule) override;

    // The lookup services, in creation order (empty after event 33).
    const std::vector<std::unique_ptr<LookupService>>& getLookupServices() const { return lookupServices; }

    // The id a new connection gets when `next` is due: `next` itself unless
    // taken, else the following free one, wrapping from 65534 to 1. None when
    // every id is taken.
    static std::optional<uint16_t> pickConnectionId(uint16_t next, const std::function<bool(uint16_t)>& taken);

private:
    static const EventHandlerRow<ConnectionManager> kBindings[];

    void bindEvents();
    void createLookupServices();
    void destroyLookupServices(bool stopFirst);
    void logCaFile();

    // Thread events (main thread).
    void handleLookupStateChange(LookupStateChangePayload payload);
    void handleRemoveHub(wxThreadEvent& event, const HostPortPayload& payload);
    void handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connectionEvent);
    void handleDriverStopped();
    void handleRefreshLookups();
    void handlePowerSuspend();
    void handleLookupServicesStop();

    bool isDuplicateLocked(const wxString& name, const wxString& host, int port) const;
    std::shared_ptr<Connection> removeConnection(uint16_t connectionId);

    // Threads.
    void autoRefreshThreadRoutine();
    void shutdownThreadRoutine();
    // Sleeps one refresh step; true when the refresh thread is to end.
    bool refreshPause();
    // Sleeps one shutdown poll; true when the manager is being destroyed.
    bool shutdownPause();
    void stopRefreshThread();

    std::thread autoRefreshThread;
    std::thread shutdownThread;
    std::mutex connectionsMutex;
    std::vector<std::unique_ptr<LookupService>> lookupServices;
    std::atomic<bool> stopAutoRefresh{false};
    // With refreshCondition: wakes the refresh and shutdown threads' pauses.
    std::mutex refreshMutex;
    std::condition_variable refreshCondition;
    bool destroying = false; // under refreshMutex
    DriverSlot* driverSlot;
    Application* application;
    std::map<uint16_t, std::shared_ptr<Connection>> connections;
    uint16_t nextConnectionId = FirstConnectionId;
    wxEvtHandler* eventTarget = nullptr;
    EventBindings events;
};
