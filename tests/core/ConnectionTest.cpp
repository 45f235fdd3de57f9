// A real Connection over a real TCP transport against the simulated server on
// loopback: the order of its connection events, the login message on the
// wire, every length form of the login answer, pings and latency, time
// requests, the ping time-out, refused connects, refused logins, failed
// sends, and closes that race the login.
#include "core/session/Connection.h"

#include "FrameCodec.h"
#include "LoginScript.h"
#include "SimServer.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/transport/TCPTransport.h"
#include "foundation/UserName.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/SetDebugLevelPayload.h"
#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ts = testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The port at the far end of a socket, 0 for none.
uint16_t peerPortOf(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return 0;
    return ntohs(peer.sin_port);
}

// The thread that sleeps in a receive on the client's end of a connection
// to the port (the server's own reader sleeps on the other end), 0 for none.
pid_t clientReceiver(uint16_t serverPort)
{
    for (pid_t thread : ts::threadIds()) {
        ts::BlockedCall call;
        if (ts::sleepingInCall(thread, call) && call.number == SYS_recvfrom &&
            peerPortOf(static_cast<int>(call.arguments[0])) == serverPort)
            return thread;
    }
    return 0;
}

constexpr uint16_t TestConnectionId = 7;
constexpr uint8_t MsgClientReady = 9;
constexpr uint8_t MsgSetDebugLevel = 46;
const char* const AnnouncedName = "announced-name";

// Bindings of the thread-event type on the application object for one id.
size_t bindingsFor(int id)
{
    size_t count = 0;
    size_t cookie = 0;
    for (wxDynamicEventTableEntry* e = appObject()->GetFirstDynamicEntry(cookie); e;
         e = appObject()->GetNextDynamicEntry(cookie)) {
        if (e->m_fn && e->m_eventType == wxEVT_THREAD && e->m_id == id)
            ++count;
    }
    return count;
}

// What the connection tells the rest of the program, as the main thread sees
// it. Bound before the connection, so every handler of the connection runs
// first and passes the event on.
class EventRecorder {
public:
    struct Stamped {
        Clock::time_point at;
        ConnectionEvent event;
    };
    struct Latency {
        Clock::time_point at;
        ConnectionLatencyStatisticPayload payload;
    };

    EventRecorder()
        : bindings(this,
                   {onEvent<EVT_ID_CONNECTION_EVENT>(&EventRecorder::onConnectionEvent),
                    onEvent<EVT_ID_LATENCY_STATISTIC>(&EventRecorder::onLatency),
                    onEvent<EVT_ID_MESSAGE_BOX>(&EventRecorder::onMessageBox)})
    { }

    std::vector<int> states() const
    {
        std::vector<int> out;
        for (const Stamped& s : events)
            out.push_back(s.event.state);
        return out;
    }
    const Stamped* find(int state) const
    {
        for (const Stamped& s : events) {
            if (s.event.state == state)
                return &s;
        }
        return nullptr;
    }
    bool has(int state) const { return find(state) != nullptr; }

    std::vector<Stamped> events;
    std::vector<Latency> latencies;
    std::vector<MessageBoxEvent> boxes;

private:
    void onConnectionEvent(wxThreadEvent& e, const ConnectionEvent& event)
    {
        e.Skip();
        events.push_back({Clock::now(), event});
    }
    void onLatency(wxThreadEvent& e, const ConnectionLatencyStatisticPayload& payload)
    {
        e.Skip();
        latencies.push_back({Clock::now(), payload});
    }
    void onMessageBox(wxThreadEvent& e, const MessageBoxEvent& box)
    {
        e.Skip();
        boxes.push_back(box);
    }

    // Last, so that it is unbound before what its handlers fill goes.
    EventBindings bindings;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_unique<ts::CoreTestApplication>();
        application->configWriteInt(cfg::PingInterval.path, 1, true);
        recorder = std::make_unique<EventRecorder>();
    }

    void TearDown() override
    {
        if (connection && !recorder->has(Connection::StateClosed))
            closeAndWait();
        connection.reset();
        server.stop();
        recorder.reset();
        application.reset();
    }

    void startServer(const simserver::LoginBehaviour& behaviour = simserver::LoginBehaviour())
    {
        simserver::installLoginScript(server, behaviour);
        ASSERT_TRUE(server.start());
    }

    void connectTo(uint16_t port)
    {
        auto* transport = new TCPTransport(-1, application.get(), "127.0.0.1", port, false);
        connection = std::make_unique<Connection>(transport, application.get(), AnnouncedName, TestConnectionId,
                                                  &application->clientDriver);
    }

    bool waitForState(int state, std::chrono::milliseconds timeout = ts::kWaitLimit)
    {
        return ts::pumpUntil([&] { return recorder->has(state); }, timeout);
    }

    void closeAndWait()
    {
        postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), TestConnectionId);
        ASSERT_TRUE(waitForState(Connection::StateClosed));
    }

    std::unique_ptr<ts::CoreTestApplication> application;
    std::unique_ptr<EventRecorder> recorder;
    simserver::SimServer server;
    std::unique_ptr<Connection> connection;
};

// --- Connection events ------------------------------------------------------

TEST_F(ConnectionTest, EventsFollowTheStatesAndCarryTheServersIdentity)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    // The protocol handler, made on the main thread, announces the client.
    EXPECT_TRUE(server.waitForMessage(MsgClientReady, ts::kWaitLimit));
    closeAndWait();

    EXPECT_EQ(recorder->states(), (std::vector<int>{4, 1, 3, 8}));
    for (const auto& s : recorder->events) {
        EXPECT_EQ(s.event.connectionId, TestConnectionId);
        EXPECT_EQ(s.event.host, "127.0.0.1");
        EXPECT_EQ(s.event.port, server.port());
        EXPECT_FALSE(s.event.error);
    }
    // Before the login answer the serial is the announced name.
    EXPECT_EQ(recorder->find(1)->event.serverSerial, AnnouncedName);
    EXPECT_TRUE(recorder->find(1)->event.serverName.empty());
    for (int state : {3, 8}) {
        const ConnectionEvent& e = recorder->find(state)->event;
        EXPECT_EQ(e.serverName, "Sim Hub");
        EXPECT_EQ(e.serverSerial, "SIM-000123");
        EXPECT_EQ(e.serverMajor, 5);
        EXPECT_EQ(e.serverMinor, 4);
        EXPECT_EQ(e.serverRevision, 3);
    }
    EXPECT_EQ(connection->getProtocolVersion(), 8);
    EXPECT_TRUE(connection->isServerName("SIM-000123"));
    EXPECT_FALSE(connection->isServerName("sim-000123"));
    EXPECT_TRUE(connection->matchesHostPort("127.0.0.1", server.port()));
    EXPECT_FALSE(connection->matchesHostPort("127.0.0.1", server.port() + 1));
}

TEST_F(ConnectionTest, AcceptedSocketStartsConnectedWithoutConnecting)
{
    startServer();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto* transport = new TCPTransport(fd, application.get(), "127.0.0.1", server.port(), false);
    connection = std::make_unique<Connection>(transport, application.get(), AnnouncedName, TestConnectionId,
                                              &application->clientDriver);
    ASSERT_TRUE(waitForState(3));
    closeAndWait();
    EXPECT_EQ(recorder->states(), (std::vector<int>{1, 3, 8}));
}

TEST_F(ConnectionTest, CloseRequestForAnotherIdChangesNothingAndMinusOneClosesAll)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), TestConnectionId + 1);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_FALSE(recorder->has(Connection::StateClosed));
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), -1);
    EXPECT_TRUE(waitForState(Connection::StateClosed));
}

TEST_F(ConnectionTest, ServerConfigChangeForThisIdIsTakenAndReported)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const uint8_t pin[4] = {4, 4, 4, 4};
    postEvent<EVT_ID_SERVER_CONFIG_CHANGED>(
        appObject(), ServerConfigChangedEvent(TestConnectionId + 1, "Other", "", 0, 0, id, pin, 1));
    postEvent<EVT_ID_SERVER_CONFIG_CHANGED>(
        appObject(), ServerConfigChangedEvent(TestConnectionId, "Renamed Hub", "cfg", 0, 1, id, pin, 5));
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->events.size() >= 4; }));
    ASSERT_TRUE(ts::pumpPosted());
    ASSERT_EQ(recorder->events.size(), 4u);
    const ConnectionEvent& e = recorder->events.back().event;
    EXPECT_EQ(e.state, 3);
    EXPECT_EQ(e.serverName, "Renamed Hub");
    EXPECT_FALSE(e.farlinkAvailable);
    EXPECT_TRUE(e.farlinkEnabled);
    EXPECT_EQ(e.farlinkId[0], 9);
    EXPECT_EQ(e.farlinkAuthorized, 5);
    // The PIN comes only with the login answer.
    EXPECT_EQ(e.farlinkPin, recorder->find(3)->event.farlinkPin);
    EXPECT_EQ(connection->getServerName(), "Renamed Hub");
}

TEST_F(ConnectionTest, DebugLevelRequestIsSentToTheServer)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    SetDebugLevelPayload request;
    request.level = 1;
    request.text = "run-1";
    postEvent<EVT_ID_CONNECTION_DEBUG_LEVEL>(appObject(), request);
    simserver::Received sent;
    ASSERT_TRUE(ts::pumpUntil([&] { return server.waitForMessage(MsgSetDebugLevel, 10ms, &sent); }, ts::kWaitLimit));
    std::vector<uint8_t> payload(33, 0);
    payload[0] = 1;
    std::memcpy(&payload[1], "run-1", 5);
    EXPECT_EQ(sent.message.payload, payload);
}

struct SameServerCase {
    const char* label;
    uint32_t answerLength; // 444 and above carry the server's host name
    const char* host;
    int portDelta;
    bool same;
};

class ConnectionSameServer : public ConnectionTest, public ::testing::WithParamInterface<SameServerCase> { };

TEST_P(ConnectionSameServer, MatchesByHostNameOrPeerAddressElseByTransportHost)
{
    const SameServerCase& c = GetParam();
    simserver::LoginBehaviour behaviour;
    behaviour.answer.payloadLength = c.answerLength;
    startServer(behaviour);
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    EXPECT_EQ(connection->isSameServer(c.host, server.port() + c.portDelta), c.same);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionSameServer,
                         ::testing::Values(SameServerCase{"ServerHostName", 723, "simhub.local", 0, true},
                                           SameServerCase{"PeerAddress", 723, "127.0.0.1", 0, true},
                                           SameServerCase{"OtherPort", 723, "simhub.local", 1, false},
                                           SameServerCase{"OtherName", 723, "elsewhere", 0, false},
                                           SameServerCase{"NoHostNameTransportHost", 443, "127.0.0.1", 0, true},
                                           SameServerCase{"NoHostNameIgnoresServerName", 443, "simhub.local", 0,
                                                          false}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Login message and pings --------------------------------------------------

TEST_F(ConnectionTest, ServerRecordsTheLoginMessageByteForByteThenPings)
{
    // The first ping goes right after the login, before any pause: with
    // pauses of two minutes, one that waited for a pause would not come
    // within the wait's limit.
    static_assert(ts::kWaitLimit < std::chrono::seconds(120));
    application->configWriteInt(cfg::PingInterval.path, 120, true);
    startServer();
    connectTo(server.port());
    simserver::Received login;
    ASSERT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit, &login));
    simserver::Received ping;
    ASSERT_TRUE(server.waitForMessage(simserver::kPingType, ts::kWaitLimit, &ping));

    std::vector<uint8_t> expected(161, 0);
    expected[29] = 128;
    std::string user(currentUserName().utf8_str().data());
    std::string computer(wxGetHostName().utf8_str().data());
    std::memcpy(&expected[33], user.data(), std::min<size_t>(user.size(), 63));
    std::memcpy(&expected[97], computer.data(), std::min<size_t>(computer.size(), 63));
    EXPECT_EQ(login.bytes, expected);
    EXPECT_EQ(login.uncompressedSize, 161u);
    std::vector<uint8_t> headerOnlyPing(33, 0);
    headerOnlyPing[0] = simserver::kPingType;
    EXPECT_EQ(ping.bytes, headerOnlyPing);
    // Nothing goes before the login.
    auto all = server.received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().message.type, simserver::kLoginType);
}

// The interval counts one-second pauses in 8 bits: 257 pauses one second,
// and 0 must not send pings back to back.
class ConnectionPingInterval : public ConnectionTest, public ::testing::WithParamInterface<int> { };

TEST_P(ConnectionPingInterval, PingsAboutOncePerSecond)
{
    application->configWriteInt(cfg::PingInterval.path, GetParam(), true);
    startServer();
    connectTo(server.port());
    // Measured from the first ping seen: three more take three pauses, so
    // at least two seconds even when that first one was seen late; back to
    // back they would come within milliseconds, and 257 pauses would not
    // come at all within the limit.
    ASSERT_TRUE(server.waitForMessage(simserver::kPingType, ts::kWaitLimit));
    const auto first = std::chrono::steady_clock::now();
    for (int ping = 0; ping < 3; ++ping)
        ASSERT_TRUE(server.waitForMessage(simserver::kPingType, ts::kWaitLimit)) << "ping " << ping + 2;
    EXPECT_GE(std::chrono::steady_clock::now() - first, 2s);
}

INSTANTIATE_TEST_SUITE_P(Settings, ConnectionPingInterval, ::testing::Values(0, 257));

TEST_F(ConnectionTest, LaterLoginAnswerGoesToTheProtocolHandler)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    simserver::LoginAnswerFields other;
    other.serverName = "Impostor";
    ts::LogCapture log;
    ASSERT_TRUE(server.send(simserver::makeLoginAnswer(other)));
    // The protocol handler has no use for it.
    ASSERT_TRUE(ts::pumpUntil([&] { return log.contains("no handler function for msg 1"); }));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(recorder->states(), (std::vector<int>{4, 1, 3}));
    EXPECT_EQ(connection->getServerName(), "Sim Hub");
}

// Frames that arrive in one read are queued for the protocol handler
// together and its thread woken after the last: also when the last is one
// the connection answers itself, and nothing else comes after it.
TEST_F(ConnectionTest, FramesOfOneReadAllReachTheProtocolHandler)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> messages[] = {simserver::SimMessage(200).encode(), simserver::SimMessage(201).encode(),
                                             simserver::makeTimeRequest().encode()};
    for (const std::vector<uint8_t>& m : messages) {
        std::vector<uint8_t> header = simserver::FrameCodec::header(0, static_cast<uint32_t>(m.size()));
        stream.insert(stream.end(), header.begin(), header.end());
        stream.insert(stream.end(), m.begin(), m.end());
    }
    ts::LogCapture log;
    ASSERT_TRUE(server.sendRaw(stream));
    EXPECT_TRUE(ts::pumpUntil([&] {
        return log.contains("no handler function for msg 200") && log.contains("no handler function for msg 201");
    }));
    EXPECT_TRUE(server.waitForMessage(simserver::kTimeReplyType, ts::kWaitLimit));
}

// The messages queued while the TX thread writes go out together, each its
// own frame, in the order queued; one too big to send ends the sending,
// after those queued before it, and closes the connection.
TEST_F(ConnectionTest, QueuedMessagesGoOutInOrderUntilOneIsTooBigToSend)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    ts::LogCapture log;
    constexpr uint32_t Count = 300;
    for (uint32_t i = 0; i < Count; ++i)
        connection->sendToServer(msg::allocate(210, i * 37 % 3000, i));
    connection->sendToServer(msg::allocate(211, msg::MaxMessageSize));
    connection->sendToServer(msg::allocate(212, 0));
    EXPECT_TRUE(ts::pumpUntil([&] { return log.contains("can no longer send, closing it"); }));
    EXPECT_TRUE(log.contains("Msg too big (9437217 bytes) to send!"));
    ASSERT_TRUE(waitForState(Connection::StateClosed));
    auto ofType = [&](uint8_t type) {
        size_t n = 0;
        for (const simserver::Received& r : server.received())
            n += r.wellFormed && r.message.type == type;
        return n;
    };
    EXPECT_TRUE(ts::pumpUntil([&] { return ofType(210) >= Count; }));
    std::vector<uint32_t> queued;
    for (const simserver::Received& r : server.received()) {
        ASSERT_TRUE(r.wellFormed);
        EXPECT_NE(r.message.type, 211);
        EXPECT_NE(r.message.type, 212);
        if (r.message.type == 210) {
            EXPECT_EQ(r.message.payload.size(), r.message.address * 37 % 3000);
            queued.push_back(r.message.address);
        }
    }
    ASSERT_EQ(queued.size(), Count);
    for (uint32_t i = 0; i < Count; ++i)
        EXPECT_EQ(queued[i], i);
}

struct TimeRequestCase {
    const char* label;
    bool answerLogin;
};

class ConnectionTimeRequest : public ConnectionTest, public ::testing::WithParamInterface<TimeRequestCase> { };

TEST_P(ConnectionTimeRequest, IsAnsweredWithTheCurrentTime)
{
    simserver::LoginBehaviour behaviour;
    behaviour.answerLogin = GetParam().answerLogin;
    startServer(behaviour);
    connectTo(server.port());
    ASSERT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit));
    if (GetParam().answerLogin) {
        ASSERT_TRUE(waitForState(3));
    }
    ASSERT_TRUE(server.send(simserver::makeTimeRequest()));
    simserver::Received reply;
    ASSERT_TRUE(server.waitForMessage(simserver::kTimeReplyType, 5s, &reply));
    ASSERT_EQ(reply.message.payload.size(), 4u);
    uint32_t sent = simserver::getLe32(reply.message.payload.data());
    auto now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_LE(sent, now);
    EXPECT_GE(sent + 2, now);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionTimeRequest,
                         ::testing::Values(TimeRequestCase{"BeforeLogin", false}, TimeRequestCase{"AfterLogin", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionTest, LatencyEventsArriveAboutEveryPingInterval)
{
    startServer();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->latencies.size() >= 4; }));
    const auto& l = recorder->latencies;
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i].payload.connectionId, TestConnectionId);
        EXPECT_GE(l[i].payload.latency, 0.0f);
        // A round trip on the loopback, not the time since the connect.
        EXPECT_LT(l[i].payload.latency, 20000.0f);
        if (i >= 2) { // the first answers may come before the name is known
            EXPECT_EQ(l[i].payload.connectionName, "Sim Hub");
        }
    }
    // One a ping: the third after the first takes two pauses, so more than a
    // second even when the first was seen late; back to back they would come
    // within milliseconds.
    EXPECT_GE(l[3].at - l[1].at, 1s);
}

TEST_F(ConnectionTest, SilentServerIsClosedByThePingTimeout)
{
    application->configWriteInt(cfg::PingTimeout.path, 2, true);
    simserver::LoginBehaviour behaviour;
    behaviour.answerPings = false;
    startServer(behaviour);
    ts::LogCapture log;
    // The server is last heard after the connect begins, so the close comes
    // at least the time-out after it.
    const Clock::time_point began = Clock::now();
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    ASSERT_TRUE(waitForState(Connection::StateClosed));
    auto silentFor = recorder->find(Connection::StateClosed)->at - began;
    EXPECT_GE(silentFor, 1800ms);
    EXPECT_LT(silentFor, 30s);
    EXPECT_TRUE(log.contains("Server ping timeout, shutting down connection 7..."));
    EXPECT_FALSE(recorder->find(Connection::StateClosed)->event.error);
}

// --- Login answers --------------------------------------------------------------

struct AnswerCase {
    uint32_t length;
    bool remoteAdmin;
    bool hostname;
    bool interfaceName;
    bool farlink;
    bool farlinkPin;
};

class ConnectionLoginAnswer : public ConnectionTest, public ::testing::WithParamInterface<AnswerCase> { };

TEST_P(ConnectionLoginAnswer, SetsExactlyTheFieldsItsLengthCovers)
{
    const AnswerCase& c = GetParam();
    simserver::LoginBehaviour behaviour;
    simserver::LoginAnswerFields& f = behaviour.answer;
    f.payloadLength = c.length;
    for (uint8_t i = 0; i < 16; ++i) {
        f.uuid[i] = uint8_t(0xA0 + i);
        f.farlinkId[i] = uint8_t(0x10 + i);
    }
    f.farlinkPin = {1, 2, 3, 4};
    f.farlinkAuthorized = -3;
    startServer(behaviour);
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));

    const ConnectionEvent& e = recorder->find(3)->event;
    EXPECT_EQ(e.uuid, f.uuid);
    EXPECT_EQ(e.serverSerial, "SIM-000123");
    EXPECT_EQ(e.remoteAdmin, c.remoteAdmin);
    EXPECT_EQ(e.hostname, c.hostname ? "simhub.local" : "");
    EXPECT_EQ(e.interfaceName, c.interfaceName ? "eth0" : "");
    EXPECT_EQ(e.farlinkAvailable, c.farlink);
    EXPECT_EQ(e.farlinkEnabled, c.farlink);
    using Id = std::array<uint8_t, 16>;
    using Pin = std::array<uint8_t, 4>;
    EXPECT_EQ(e.farlinkId, c.farlink ? f.farlinkId : Id{});
    EXPECT_EQ(e.farlinkPin, c.farlinkPin ? f.farlinkPin : Pin{});
    EXPECT_EQ(e.farlinkAuthorized, c.farlinkPin ? -3 : 0);
    EXPECT_EQ(connection->getConnectionUuid(), f.uuid);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ConnectionLoginAnswer,
    ::testing::Values(AnswerCase{187, false, false, false, false, false},
                      AnswerCase{188, true, false, false, false, false},
                      AnswerCase{443, true, false, false, false, false},
                      AnswerCase{444, true, true, false, false, false},
                      AnswerCase{699, true, true, false, false, false}, AnswerCase{700, true, true, true, false, false},
                      AnswerCase{717, true, true, true, false, false}, AnswerCase{718, true, true, true, true, false},
                      AnswerCase{722, true, true, true, true, false}, AnswerCase{723, true, true, true, true, true}),
    [](const auto& info) { return "Payload" + std::to_string(info.param.length); });

// A server of another protocol version stays connected and logged in with
// no protocol handler: closed, it would be connected again at every refresh
// of the server list and its error told again each time.
class ConnectionOtherProtocolVersion : public ConnectionTest, public ::testing::WithParamInterface<int> { };

TEST_P(ConnectionOtherProtocolVersion, StaysLoggedInUnreadAndStillAnswersTheServer)
{
    simserver::LoginBehaviour behaviour;
    behaviour.answer.version = static_cast<uint8_t>(GetParam());
    startServer(behaviour);
    ts::LogCapture log;
    size_t requestBindings = bindingsFor(EVT_ID_USE_DEVICE_REQUEST);
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    const std::string line = "Protocol version " + std::to_string(GetParam()) + " is not handled";

    // Pings still give latency, and the server's time request is answered.
    const size_t latencies = recorder->latencies.size();
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->latencies.size() >= latencies + 2; }));
    ASSERT_TRUE(server.send(simserver::makeTimeRequest()));
    ASSERT_TRUE(server.waitForMessage(simserver::kTimeReplyType, ts::kWaitLimit));
    // Nor does a second login answer make a handler or a second record.
    ASSERT_TRUE(server.send(simserver::makeLoginAnswer(behaviour.answer)));
    ASSERT_TRUE(server.send(simserver::makeTimeRequest()));
    ASSERT_TRUE(server.waitForMessage(simserver::kTimeReplyType, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());

    EXPECT_EQ(recorder->states(), (std::vector<int>{4, 1, 3}));
    EXPECT_FALSE(recorder->find(3)->event.error);
    EXPECT_EQ(log.count(line), 1u) << line;
    EXPECT_TRUE(recorder->boxes.empty());
    EXPECT_EQ(bindingsFor(EVT_ID_USE_DEVICE_REQUEST), requestBindings);
    EXPECT_FALSE(server.waitForMessage(MsgClientReady, std::chrono::milliseconds(0)));
    EXPECT_EQ(server.sessionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, ConnectionOtherProtocolVersion, ::testing::Values(7, 9),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

struct RefusedLoginCase {
    const char* label;
    uint32_t length;
    const char* logLine;
};

class ConnectionRefusedLogin : public ConnectionTest, public ::testing::WithParamInterface<RefusedLoginCase> { };

// An answer too short to read closes in error instead of staying up as
// "logged in" with nothing to show.
TEST_P(ConnectionRefusedLogin, ClosesInErrorAndNeverReportsLoggedIn)
{
    const RefusedLoginCase& c = GetParam();
    simserver::LoginBehaviour behaviour;
    behaviour.answer.payloadLength = c.length;
    startServer(behaviour);
    ts::LogCapture log;
    size_t requestBindings = bindingsFor(EVT_ID_USE_DEVICE_REQUEST);
    connectTo(server.port());
    ASSERT_TRUE(waitForState(Connection::StateClosed));

    EXPECT_EQ(recorder->states(), (std::vector<int>{4, 1, 8}));
    EXPECT_TRUE(recorder->find(Connection::StateClosed)->event.error);
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    EXPECT_EQ(bindingsFor(EVT_ID_USE_DEVICE_REQUEST), requestBindings);
    EXPECT_TRUE(recorder->boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionRefusedLogin,
    ::testing::Values(RefusedLoginCase{"TooShort", 186, "login answer of 186 payload bytes is too short"},
                      RefusedLoginCase{"Empty", 0, "login answer of 0 payload bytes is too short"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Failures ---------------------------------------------------------------------

TEST_F(ConnectionTest, RefusedConnectReportsConnectingThenClosesInErrorAfterTheDelay)
{
    uint16_t port = simserver::unusedLoopbackPort();
    ASSERT_NE(port, 0);
    ts::LogCapture log;
    // Measured from the connect this test starts: the close cannot come
    // sooner than the delay after it, however late the events are seen.
    const Clock::time_point began = Clock::now();
    connectTo(port);
    ASSERT_TRUE(waitForState(4));
    ASSERT_TRUE(waitForState(Connection::StateClosed));
    EXPECT_EQ(recorder->states(), (std::vector<int>{4, 8}));
    auto delay = recorder->find(8)->at - began;
    EXPECT_GE(delay, 2800ms);
    EXPECT_LT(delay, 30s);
    EXPECT_TRUE(recorder->find(8)->event.error);
    EXPECT_TRUE(log.contains("Could not connect to 127.0.0.1:" + std::to_string(port)));
}

// A server that keeps talking never lets the ping time-out fire; a connection
// that can no longer send must close by itself.
TEST_F(ConnectionTest, FailedSendClosesTheConnectionWhileTheServerKeepsTalking)
{
    application->configWriteInt(cfg::PingTimeout.path, 30, true);
    platform::SocketFaultInjector faults;
    startServer();
    ts::LogCapture log;
    connectTo(server.port());
    ASSERT_TRUE(waitForState(3));
    faults.inject(platform::SocketOp::Send, -1, platform::wsa::ConnectionReset);
    Clock::time_point injected = Clock::now();
    bool closed = ts::pumpUntil(
        [&] {
            server.send(simserver::makeTimeRequest());
            return recorder->has(Connection::StateClosed);
        },
        ts::kWaitLimit);
    ASSERT_TRUE(closed);
    // Well before the 30 s ping time-out, whatever the load.
    EXPECT_LT(Clock::now() - injected, 20s);
    EXPECT_TRUE(log.contains("can no longer send"));
}

// --- Closing during the login -------------------------------------------------------

// The close is handled on the main thread before the request to create the
// protocol handler: no handler may be made (its bindings would outlive the
// connection) and the receive thread must not wait forever.
TEST_F(ConnectionTest, CloseHandledBeforeTheHandlerIsCreatedLeavesNoHandler)
{
    simserver::LoginBehaviour behaviour;
    behaviour.answerLogin = false;
    startServer(behaviour);
    size_t requestBindings = bindingsFor(EVT_ID_USE_DEVICE_REQUEST);
    size_t closeBindings = bindingsFor(EVT_ID_CLOSE_CONNECTION);
    connectTo(server.port());
    ASSERT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit));
    pid_t receiver = 0;
    ASSERT_TRUE(ts::waitUntil([&] { return (receiver = clientReceiver(server.port())) != 0; }));
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), TestConnectionId);
    ASSERT_TRUE(server.send(simserver::makeLoginAnswer(simserver::LoginAnswerFields())));
    // The receive thread has read the answer and queued its request behind
    // the close once it sleeps waiting for the handler.
    ASSERT_TRUE(ts::waitUntilBlockedIn(receiver, SYS_futex));
    ASSERT_TRUE(waitForState(Connection::StateClosed));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_FALSE(recorder->has(3));
    EXPECT_EQ(bindingsFor(EVT_ID_USE_DEVICE_REQUEST), requestBindings);
    // The handler would have announced the client to the server, before the
    // end of the stream the server has read to.
    ASSERT_TRUE(server.waitForPeerClose(ts::kWaitLimit));
    EXPECT_FALSE(server.waitForMessage(MsgClientReady, 0ms));
    connection.reset();
    EXPECT_EQ(bindingsFor(EVT_ID_CLOSE_CONNECTION), closeBindings);
}

// Closes posted at many moments around the login answer must all finish, and
// every binding must be gone once the connection is.
TEST_F(ConnectionTest, CloseRacingTheLoginAnswerAlwaysFinishes)
{
    simserver::LoginBehaviour behaviour;
    behaviour.answerLogin = false;
    startServer(behaviour);
    size_t requestBindings = bindingsFor(EVT_ID_USE_DEVICE_REQUEST);
    size_t createBindings = bindingsFor(EVT_ID_CREATE_PROTOCOL_HANDLER);
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        recorder->events.clear();
        connectTo(server.port());
        ASSERT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit));
        // Spread the close from well before the answer is read to after the
        // protocol handler exists, with and without the main thread busy:
        // jitter, not synchronisation; every order must end the same way.
        auto answerAfter = std::chrono::microseconds((round % 3) * 300);
        auto closeAfter = std::chrono::microseconds((round / 3 % 10) * 400);
        std::thread answer([&] {
            std::this_thread::sleep_for(answerAfter);
            server.send(simserver::makeLoginAnswer(simserver::LoginAnswerFields()));
        });
        if (round % 2)
            ts::pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(closeAfter));
        else
            std::this_thread::sleep_for(closeAfter);
        postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), TestConnectionId);
        bool closed = waitForState(Connection::StateClosed);
        answer.join();
        ASSERT_TRUE(closed);
        connection.reset();
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(bindingsFor(EVT_ID_USE_DEVICE_REQUEST), requestBindings);
        EXPECT_EQ(bindingsFor(EVT_ID_CREATE_PROTOCOL_HANDLER), createBindings);
    }
}

} // namespace
