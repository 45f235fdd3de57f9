#pragma once
// One real connection, over a real TCP transport, to a simulated server on
// loopback that is scripted to misbehave: it logs the client in and answers
// pings, and the test makes it send what a hostile or broken server would.
// The connection is closed and destroyed the way its manager does it.

#include "LoginScript.h"
#include "SimHostile.h"
#include "SimServer.h"
#include "contract/ThreadEvents.h"
#include "core/driverlink/ClientDriver.h"
#include "core/session/Connection.h"
#include "core/transport/TCPTransport.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <chrono>
#include <cstdint>

namespace hostile_test {

namespace ts = testing_support;
using namespace std::chrono_literals;

constexpr uint8_t MsgClientReady = 9;

// A driver link whose driver never takes anything: its queue only fills.
class StuckLink : public ClientDriver {
public:
    explicit StuckLink(Application* owner) : ClientDriver(owner, false) { }
    bool start() override { return true; }
    void stop() override { }
    void handleSetDriverDebugLevel(wxThreadEvent&, const SetDebugLevelPayload&) override { }
};

class HostileSession {
public:
    explicit HostileSession(ts::CoreTestApplication& application, uint16_t connectionId = 5)
        : application(application), id(connectionId)
    {
        simserver::installLoginScript(server, simserver::LoginBehaviour());
    }
    ~HostileSession() { close(); }
    HostileSession(const HostileSession&) = delete;
    HostileSession& operator=(const HostileSession&) = delete;

    // Connects and waits until the protocol handler has announced the client.
    bool open()
    {
        if (!server.start())
            return false;
        transport = new TCPTransport(-1, &application, "127.0.0.1", server.port(), false);
        connection = new Connection(transport, &application, "hostile", id, &application.clientDriver);
        return ts::pumpUntil([&] { return server.waitForMessage(MsgClientReady, 0ms); });
    }

    bool closed() const { return connection && connection->getState() == Connection::StateClosed; }
    bool closesWithin(std::chrono::milliseconds timeout)
    {
        return ts::pumpUntil([&] { return closed(); }, timeout);
    }

    void close()
    {
        if (connection) {
            postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), id);
            ts::pumpUntil([&] { return closed(); }, ts::kWaitLimit);
            // The closing thread posts the last connection event after the
            // state; the connection joins it when it goes, and the event is
            // delivered then.
            delete connection;
            connection = nullptr;
            transport = nullptr;
            ts::pumpPosted();
        }
        server.stop();
    }

    ts::CoreTestApplication& application;
    const uint16_t id;
    simserver::SimServer server;
    Connection* connection = nullptr;
    // Owned by the connection; kept for looking at its buffers.
    TCPTransport* transport = nullptr;
};

} // namespace hostile_test
