#pragma once
// What the TLS and reverse-listener tests share: the run-time test
// certificates, a simulated server that logs clients in, a TLS relay in
// front of it (the server's TLS side), the answers to the key-password
// question (thread event 83) and a recorder of connection events.

#include "LoginScript.h"
#include "SimRelay.h"
#include "SimServer.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/session/Connection.h"
#include "core/transport/SslPasswordCache.h"
#include "core/transport/TCPTransport.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/PasswordRendezvous.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tls_test {

namespace ts = testing_support;
using namespace std::chrono_literals;

// Delivers events until the socket has bytes to read (the peer's first TLS
// record: it has begun the handshake), within the one limit.
inline bool bytesArrive(int fd)
{
    return ts::pumpUntil(
        [fd] {
            pollfd ready{fd, POLLIN, 0};
            char byte = 0;
            return ::poll(&ready, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
        },
        ts::kWaitLimit);
}

// Answers the key-password questions from a script: each question takes the
// next answer (nullopt: the user cancels). With `hold` set, questions are
// kept unanswered for the test to answer (or not) later.
class PasswordResponder {
public:
    PasswordResponder() : bindings(this, {onEvent<EVT_ID_GET_SSL_PASSWORD>(&PasswordResponder::onQuestion)}) { }

    std::deque<std::optional<std::string>> answers;
    bool hold = false;
    int questions = 0;
    std::vector<wxString> prompts;
    std::vector<GetPasswordPayload> held;

private:
    void onQuestion(const GetPasswordPayload& payload)
    {
        ++questions;
        prompts.push_back(payload.prompt);
        if (hold) {
            held.push_back(payload);
            return;
        }
        std::optional<std::string> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        if (answer)
            PasswordRendezvous::answer(payload, wxString::FromUTF8(answer->c_str()));
        else
            PasswordRendezvous::cancel(payload);
    }

    // Last, so that it is unbound before what its handler fills goes.
    EventBindings bindings;
};

// Connection events as the main thread sees them.
class ConnectionRecorder {
public:
    ConnectionRecorder() : bindings(this, {onEvent<EVT_ID_CONNECTION_EVENT>(&ConnectionRecorder::record)}) { }
    bool has(uint16_t id, int state) const
    {
        for (const ConnectionEvent& e : events)
            if (e.connectionId == id && e.state == state)
                return true;
        return false;
    }
    const ConnectionEvent* last(uint16_t id) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->connectionId == id)
                return &*it;
        return nullptr;
    }
    std::vector<ConnectionEvent> events;

private:
    void record(wxThreadEvent& event, const ConnectionEvent& e)
    {
        event.Skip();
        events.push_back(e);
    }

    // Last, so that it is unbound before what its handler fills goes.
    EventBindings bindings;
};

class TlsFixture : public ::testing::Test {
public:
    static constexpr uint16_t FirstId = 21;

protected:
    void SetUp() override
    {
        certificates = ts::TestCertificates::get();
        ASSERT_NE(certificates, nullptr) << "the openssl command line is needed for the TLS tests";
        SslPasswordCache::clearForTests();
        application = std::make_unique<ts::CoreTestApplication>();
        application->configWriteInt(cfg::PingInterval.path, 1, true);
        application->configWriteString(cfg::SSLCAFile.path, certificates->caFile);
        recorder = std::make_unique<ConnectionRecorder>();
        passwords = std::make_unique<PasswordResponder>();
        simserver::installLoginScript(server, simserver::LoginBehaviour());
        ASSERT_TRUE(server.start());
        relay = std::make_unique<simserver::SimRelay>(server.port());
    }

    void TearDown() override
    {
        for (auto& c : connections)
            closeConnection(*c);
        connections.clear();
        if (relay)
            relay->stop();
        server.stop();
        ts::pumpPosted();
        passwords.reset();
        recorder.reset();
        application.reset();
    }

    // The relay in front of the server speaks TLS with this identity.
    void serveTls(bool otherCa = false, bool requireClientCertificate = false)
    {
        simserver::TlsIdentity identity;
        identity.certificateFile = otherCa ? certificates->otherServerCertificate : certificates->serverCertificate;
        identity.keyFile = otherCa ? certificates->otherServerKey : certificates->serverKey;
        if (requireClientCertificate)
            identity.clientCaFile = certificates->caFile;
        ASSERT_TRUE(relay->useTls(identity)) << relay->tlsError();
    }

    void listenTls(bool otherCa = false, bool requireClientCertificate = false)
    {
        serveTls(otherCa, requireClientCertificate);
        ASSERT_TRUE(relay->listen());
    }

    Connection& connectTls(uint16_t id)
    {
        auto* transport = new TCPTransport(-1, application.get(), "127.0.0.1", relay->port(), true);
        connections.push_back(
            std::make_unique<Connection>(transport, application.get(), "tls-hub", id, &application->clientDriver));
        return *connections.back();
    }

    bool waitForState(uint16_t id, int state, std::chrono::milliseconds timeout = ts::kWaitLimit)
    {
        return ts::pumpUntil([&] { return recorder->has(id, state); }, timeout);
    }

    void closeConnection(Connection& connection)
    {
        if (connection.getState() == Connection::StateClosed)
            return;
        postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), connection.connectionId);
        ts::pumpUntil([&] { return connection.getState() == Connection::StateClosed; }, ts::kWaitLimit);
    }

    const ts::TestCertificates* certificates = nullptr;
    std::unique_ptr<ts::CoreTestApplication> application;
    std::unique_ptr<ConnectionRecorder> recorder;
    std::unique_ptr<PasswordResponder> passwords;
    simserver::SimServer server;
    std::unique_ptr<simserver::SimRelay> relay;
    std::vector<std::unique_ptr<Connection>> connections;
};

} // namespace tls_test
