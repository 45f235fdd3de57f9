#pragma once
// A connection manager over the test's application, the simulated servers it
// reaches on loopback, and a recorder of what the manager and its
// connections tell the rest of the program.

#include "LoginScript.h"
#include "SimServer.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/session/Connection.h"
#include "core/session/ConnectionManager.h"
#include "core/transport/TCPTransport.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace manager_test {

namespace ts = testing_support;
using namespace std::chrono_literals;

// Bound before the manager, so the manager's handlers and the services' run
// first and pass the events on to it.
class Recorder {
public:
    Recorder()
        : bindings(this,
                   {onEvent<EVT_ID_CONNECTION_EVENT>(&Recorder::onConnection),
                    onEvent<EVT_ID_LOOKUP_STATE_CONTROL>(&Recorder::onControl),
                    onEvent<EVT_ID_SHUTDOWN>(&Recorder::onShutdown)})
    { }

    const ConnectionEvent* find(uint16_t id, int state) const
    {
        for (const ConnectionEvent& e : events)
            if (e.connectionId == id && e.state == state)
                return &e;
        return nullptr;
    }
    bool loggedIn(uint16_t id) const { return find(id, 3) != nullptr; }
    bool closed(uint16_t id) const { return find(id, ConnectionEvent::StateClosed) != nullptr; }
    size_t count(int state) const
    {
        size_t n = 0;
        for (const ConnectionEvent& e : events)
            n += e.state == state;
        return n;
    }
    size_t controls(int command) const
    {
        size_t n = 0;
        for (const LookupStateControlEvent& c : controlEvents)
            n += c.serviceName.empty() && c.command == command;
        return n;
    }

    std::vector<ConnectionEvent> events;
    std::vector<LookupStateControlEvent> controlEvents;
    int shutdowns = 0;

private:
    void onConnection(wxThreadEvent& e, const ConnectionEvent& event)
    {
        e.Skip();
        events.push_back(event);
    }
    void onControl(wxThreadEvent& e, const LookupStateControlEvent& control)
    {
        e.Skip();
        controlEvents.push_back(control);
    }
    void onShutdown(wxThreadEvent& e)
    {
        e.Skip();
        ++shutdowns;
    }

    // Last, so that it is unbound before what its handlers fill goes.
    EventBindings bindings;
};

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_unique<ts::CoreTestApplication>();
        // No multicast searches: the tests name their servers.
        application->configWriteBool(cfg::AutoFind, false);
        application->configWriteInt(cfg::PingInterval.path, 1, true);
        recorder = std::make_unique<Recorder>();
    }

    void TearDown() override
    {
        application->connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        for (auto& server : servers)
            server->stop();
        recorder.reset();
        application.reset();
    }

    // A server answering logins with its own serial and protocol version;
    // gives its port.
    uint16_t startServer(const std::string& serial, uint16_t port = 0, uint8_t protocolVersion = 8)
    {
        auto server = std::make_unique<simserver::SimServer>();
        simserver::LoginBehaviour behaviour;
        behaviour.answer.serial = serial;
        behaviour.answer.version = protocolVersion;
        simserver::installLoginScript(*server, behaviour);
        EXPECT_TRUE(server->start(port));
        uint16_t bound = server->port();
        servers.push_back(std::move(server));
        return bound;
    }

    static std::string entry(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    void setList(const std::string& list)
    {
        application->configWriteString(cfg::ManualHubs.path, wxString::FromUTF8(list));
    }

    void makeManager()
    {
        manager = std::make_unique<ConnectionManager>(application.get(), &application->clientDriver);
        application->connectionManager = manager.get();
    }

    // Hands a transport to the manager as a lookup service would.
    void announce(const std::string& host, uint16_t port, const std::string& name)
    {
        LookupStateChangePayload payload;
        payload.setTransport(
            std::make_unique<TCPTransport>(-1, application.get(), wxString::FromUTF8(host), port, false));
        payload.name = wxString::FromUTF8(name);
        postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), payload);
    }

    std::string storedList() { return application->read(cfg::ManualHubs).utf8_string(); }

    std::unique_ptr<ts::CoreTestApplication> application;
    std::unique_ptr<Recorder> recorder;
    std::vector<std::unique_ptr<simserver::SimServer>> servers;
    std::unique_ptr<ConnectionManager> manager;
};

// Bindings of the thread-event type on the application object for one id.
inline size_t bindingsFor(int id)
{
    size_t count = 0;
    size_t cookie = 0;
    for (wxDynamicEventTableEntry* e = appObject()->GetFirstDynamicEntry(cookie); e;
         e = appObject()->GetNextDynamicEntry(cookie))
        if (e->m_fn && e->m_eventType == wxEVT_THREAD && e->m_id == id)
            ++count;
    return count;
}

} // namespace manager_test
