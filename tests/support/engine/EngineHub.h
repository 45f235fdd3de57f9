#pragma once
// The real engine (a test engine with its connection manager) logged in to
// one simulated hub over loopback, for the window tests whose dialogs talk
// to a server. The hub keeps its reverse-client and ignore lists as a server
// does: the add, remove and un-ignore requests change them, and a rename is
// answered with the server's new configuration.

#include "contract/EventBindings.h"
#include "payloads/ConnectionEvent.h"

#include "SimHub.h"
#include "SimServer.h"

#include <wx/event.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Application;
class ConnectionManager;

namespace testing_support {

class TestEngine;

class EngineHub {
public:
    EngineHub(const std::string& serial, const std::vector<std::string>& reverseClients,
              const std::vector<std::string>& ignored);
    ~EngineHub();
    EngineHub(const EngineHub&) = delete;
    EngineHub& operator=(const EngineHub&) = delete;

    // Hands the hub to the connection manager as a discovery service would,
    // and waits until its connection is logged in.
    bool connect();
    // The hub listens, for a test that lets the engine find it another way.
    bool startServer();
    // Until the hub's connection is logged in.
    bool waitLoggedIn();
    // The last connection event of the hub.
    const ConnectionEvent& connection() const { return last; }
    Application& application();
    uint16_t port() const { return server.port(); }

    // The hub drops its client, as a server that goes away.
    void dropClient();

    // The hub's lists as it holds them now.
    std::vector<std::string> reverseClients();
    std::vector<std::string> ignored();

private:
    void onConnectionEvent(wxThreadEvent& event, const ConnectionEvent& e);
    void publishLists();

    std::unique_ptr<TestEngine> engine;
    std::unique_ptr<ConnectionManager> manager;
    simserver::SimServer server;
    std::unique_ptr<simserver::SimHub> hub;
    const std::string serial;
    ConnectionEvent last;
    std::mutex listLock;
    std::vector<std::string> reverseList;
    std::vector<std::string> ignoredList;
    // Bound after the engine's handlers and reset before the engine goes.
    EventBindings connectionEvents;
};

} // namespace testing_support
