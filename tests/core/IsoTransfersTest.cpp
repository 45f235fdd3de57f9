// Isochronous transfers through a real connection to the simulated server:
// compact completions reach the driver expanded, byte for byte, and hostile
// ones not at all; the client's own completions of OUT transfers are made
// only when asked for, only for OUT requests to older servers, only after a
// successful send, and only after their delay. The delayed deliveries belong
// to the driver link and end with it.
#include "core/session/Connection.h"

#include "LoginScript.h"
#include "SimIso.h"
#include "SimServer.h"
#include "contract/ThreadEvents.h"
#include "core/driverlink/IsoCompletionQueue.h"
#include "core/transport/TCPTransport.h"
#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "tests/core/IsoTestSupport.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ts = testing_support;
using namespace iso_test;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t ConnectionId = 5;
constexpr uint32_t DeviceAddress = 0x2A;

struct ServerVersionNumbers {
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
};
constexpr ServerVersionNumbers OlderServer{3, 7, 9};
constexpr ServerVersionNumbers CompactServer{3, 8, 0};

class IsoTransfers : public testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_unique<ts::CoreTestApplication>();
        // No ping may take the place of the request under test on the wire.
        application->configWriteInt(cfg::PingInterval.path, 200, true);
        driver = std::make_unique<StampedDriver>(application.get());
        // The device is bound: the driver link takes the server's traffic for it.
        driver->compressAddress(DeviceAddress, ConnectionId);
        application->clientDriver.store(driver.get());
    }

    void TearDown() override
    {
        if (connection) {
            postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), ConnectionId);
            ts::pumpUntil([&] { return connection->getState() == Connection::StateClosed; }, ts::kWaitLimit);
            // Its threads end with it; what they posted is delivered before
            // the driver link and the application go, not into the next test's.
            connection.reset();
            ts::pumpPosted();
        }
        server.stop();
        application->clientDriver.store(nullptr);
        driver.reset();
        application.reset();
    }

    // Logs in to a simulated server of the version, whose protocol handler
    // has announced the client.
    void open(ServerVersionNumbers version, bool optimizeIsoOut = false)
    {
        application->configWriteBool(cfg::OptimizeIsoOut.path, optimizeIsoOut);
        simserver::LoginBehaviour behaviour;
        behaviour.answer.major = version.major;
        behaviour.answer.minor = version.minor;
        behaviour.answer.revision = version.revision;
        simserver::installLoginScript(server, behaviour);
        simserver::installIsoScript(server);
        ASSERT_TRUE(server.start());
        connection =
            std::make_unique<Connection>(new TCPTransport(-1, application.get(), "127.0.0.1", server.port(), false),
                                         application.get(), "iso", ConnectionId, &application->clientDriver);
        ASSERT_TRUE(ts::pumpUntil([&] { return server.waitForMessage(9, 0ms); }, ts::kWaitLimit));
    }

    void sendRequest(const Bytes& request) { connection->sendToServer(toMessage(request).release()); }

    bool waitDelivered(size_t count)
    {
        return ts::pumpUntil([&] { return driver->deliveredCount() >= count; }, ts::kWaitLimit);
    }

    // Completions that reached the driver (a closing connection also makes
    // the driver link release its addresses).
    size_t completionsDelivered()
    {
        size_t n = 0;
        for (const auto& item : driver->delivered())
            n += msg::type(item.bytes.data()) == MSG_ISO_ACK ? 1 : 0;
        return n;
    }

    std::unique_ptr<ts::CoreTestApplication> application;
    std::unique_ptr<StampedDriver> driver;
    simserver::SimServer server;
    std::unique_ptr<Connection> connection;
};

simserver::SimMessage compactFromServer(const std::vector<simserver::IsoPacket>& packets, uint8_t seed)
{
    simserver::SimMessage m = simserver::makeCompactIsoCompletion(
        packets, {{seed, uint8_t(seed + 1), uint8_t(seed + 2), 0, 0, 0, 0, uint8_t(seed + 7)}});
    for (size_t i = 0; i < m.context.size(); ++i)
        m.context[i] = static_cast<uint8_t>(seed ^ i);
    m.reserved = 0x01020304u + seed;
    m.address = DeviceAddress;
    return m;
}

// The three packets of 100 bytes with 10, 20 and 30 valid, one packet, none.
TEST_F(IsoTransfers, CompactCompletionsReachTheDriverExpandedInOrder)
{
    open(CompactServer);
    const std::vector<std::vector<simserver::IsoPacket>> completions{
        {packet(100, 10, 1), packet(100, 20, 50), packet(100, 30, 90)},
        {packet(192, 180, 3)},
        {},
    };
    std::vector<Bytes> expected;
    for (size_t i = 0; i < completions.size(); ++i) {
        simserver::SimMessage m = compactFromServer(completions[i], static_cast<uint8_t>(0x10 * (i + 1)));
        expected.push_back(expectedExpansion(m.encode(), completions[i]));
        ASSERT_TRUE(server.send(m));
    }
    ASSERT_TRUE(waitDelivered(expected.size()));
    const auto delivered = driver->delivered();
    ASSERT_EQ(delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivered[i].connectionId, ConnectionId);
        EXPECT_EQ(delivered[i].bytes, expected[i]);
    }
    EXPECT_EQ(msg::payloadLength(delivered[0].bytes.data()), 348u);
    EXPECT_EQ(msg::payloadLength(delivered[2].bytes.data()), 12u);
}

// A request sent in the compact form is answered compactly by the server and
// completed to the driver in the full form with the request's context.
TEST_F(IsoTransfers, CompactRoundTripThroughTheServer)
{
    open(CompactServer);
    const std::vector<uint32_t> lengths{192, 192, 64, 1, 0, 1023, 512, 192};
    const Bytes request = isoRequest(MSG_ISO_COMPACT, 0x83, lengths, 0, DeviceAddress);
    sendRequest(request);
    ASSERT_TRUE(waitDelivered(1));
    std::vector<simserver::IsoPacket> packets;
    for (uint32_t i = 0; i < lengths.size(); ++i)
        packets.push_back(simserver::scriptedIsoPacket(i, lengths[i]));
    simserver::SimMessage answer =
        simserver::makeCompactIsoCompletion(packets, {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}});
    std::copy(request.begin() + msg::RequestContextOffset, request.begin() + msg::AddressOffset,
              answer.context.begin());
    answer.address = DeviceAddress;
    EXPECT_EQ(driver->delivered()[0].bytes, expectedExpansion(answer.encode(), packets));
}

TEST_F(IsoTransfers, HostileCompactCompletionsAreDroppedAndTheNextOneArrives)
{
    open(CompactServer);
    ts::LogCapture log;
    auto raw = [](uint32_t packed, std::vector<std::pair<uint32_t, uint32_t>> descriptors, size_t data) {
        Bytes payload(12 + 12 * descriptors.size() + data, 0x5A);
        put32(payload, 0, packed);
        for (size_t i = 0; i < descriptors.size(); ++i) {
            put32(payload, 12 + 12 * i, descriptors[i].first);
            put32(payload, 12 + 12 * i + 4, descriptors[i].second);
        }
        return simserver::SimMessage(simserver::kIsoCompactAnswerType, payload, DeviceAddress);
    };
    const simserver::SimMessage hostile[] = {
        raw(0xFFFFFFF0, {{8, 8}}, 8),                                         // packed count beyond the message
        raw(40, {{8, 40}}, 40),                                               // actual beyond its packet
        raw(0, {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0x20, 0}}, 0),             // slots far beyond the frame limit
        raw(0, std::vector<std::pair<uint32_t, uint32_t>>(70000, {0, 0}), 0), // more than 65535 packets
    };
    for (const simserver::SimMessage& m : hostile)
        ASSERT_TRUE(server.send(m));
    const std::vector<simserver::IsoPacket> good{packet(16, 4, 7)};
    const simserver::SimMessage last = compactFromServer(good, 0x33);
    ASSERT_TRUE(server.send(last));
    // The hostile ones came before it on the same stream: handled by now.
    ASSERT_TRUE(waitDelivered(1));
    ASSERT_TRUE(ts::pumpPosted());
    const auto delivered = driver->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, expectedExpansion(last.encode(), good));
    EXPECT_EQ(log.count("Dropped a compact isochronous completion from connection 5"), 4u);
}

// --- The client's own completions -------------------------------------------

struct EarlyCompletionCase {
    const char* name;
    bool optimize;
    ServerVersionNumbers version;
    uint8_t type;
    uint8_t endpoint;
    bool completed;
};

class IsoEarlyCompletion : public IsoTransfers, public testing::WithParamInterface<EarlyCompletionCase> { };

TEST_P(IsoEarlyCompletion, OnlyOutRequestsToOlderServersWithTheOptionGetOne)
{
    const EarlyCompletionCase& c = GetParam();
    open(c.version, c.optimize);
    // Only the client may complete here.
    server.clearHandler(MSG_ISO_COMPACT);
    const std::vector<uint32_t> lengths{192, 192};
    const Bytes request = isoRequest(c.type, c.endpoint, lengths, 24, DeviceAddress);
    const Clock::time_point queued = Clock::now();
    sendRequest(request);
    simserver::Received onWire;
    ASSERT_TRUE(ts::pumpUntil([&] { return server.waitForMessage(c.type, 0ms, &onWire); }, ts::kWaitLimit));
    EXPECT_EQ(onWire.bytes, request);
    if (!c.completed) {
        // A completion would come from the send thread after its delay, at
        // no event this test can wait for: a while passes, which can only
        // pass falsely.
        ts::pumpFor(60ms);
        EXPECT_EQ(driver->deliveredCount(), 0u);
        return;
    }
    ASSERT_TRUE(waitDelivered(1));
    const auto delivered = driver->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].connectionId, ConnectionId);
    EXPECT_EQ(delivered[0].bytes, expectedOutCompletion(request, lengths));
    EXPECT_EQ(get32(delivered[0].bytes, 33), 384u);
    EXPECT_EQ(msg::payloadLength(delivered[0].bytes.data()), 36u);
    EXPECT_GE(delivered[0].at - queued, 5ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoEarlyCompletion,
    testing::Values(EarlyCompletionCase{"OutToOlderServer", true, OlderServer, MSG_ISO, 0x02, true},
                    EarlyCompletionCase{"OptionOff", false, OlderServer, MSG_ISO, 0x02, false},
                    EarlyCompletionCase{"InEndpoint", true, OlderServer, MSG_ISO, 0x81, false},
                    EarlyCompletionCase{"CompactServer", true, CompactServer, MSG_ISO_COMPACT, 0x02, false}),
    [](const testing::TestParamInfo<EarlyCompletionCase>& info) { return std::string(info.param.name); });

TEST_F(IsoTransfers, FailedSendMakesNoCompletion)
{
    open(OlderServer, true);
    platform::SocketFaultInjector faults;
    faults.inject(platform::SocketOp::Send, -1, platform::wsa::ConnectionReset, 1000);
    sendRequest(isoRequest(MSG_ISO, 0x02, {192, 192}, 0, DeviceAddress));
    ASSERT_TRUE(ts::pumpUntil([&] { return connection->getState() == Connection::StateClosed; }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(completionsDelivered(), 0u);
    EXPECT_GE(faults.calls(platform::SocketOp::Send), 1);
}

TEST_F(IsoTransfers, NoDriverLinkLoadedMeansNoCompletion)
{
    application->clientDriver.store(nullptr);
    open(OlderServer, true);
    sendRequest(isoRequest(MSG_ISO, 0x02, {8}, 0, DeviceAddress));
    // The send thread settles a request's completion before it takes the
    // next request: once the server has an IN request sent after it (which
    // gets none), the link may come back.
    sendRequest(isoRequest(MSG_ISO, 0x81, {8}, 0, DeviceAddress));
    ASSERT_TRUE(ts::pumpUntil([&] { return server.waitForMessage(MSG_ISO, 0ms); }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpUntil([&] { return server.waitForMessage(MSG_ISO, 0ms); }, ts::kWaitLimit));
    application->clientDriver.store(driver.get());
    // Completions are delivered in due order: one for the first request
    // would come before the one for this request, sent with the link loaded.
    const std::vector<uint32_t> lengths{16};
    const Bytes third = isoRequest(MSG_ISO, 0x02, lengths, 0, DeviceAddress);
    sendRequest(third);
    ASSERT_TRUE(waitDelivered(1));
    const auto delivered = driver->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, expectedOutCompletion(third, lengths));
}

// --- The delayed delivery ---------------------------------------------------

TEST(IsoCompletionQueue, DeliversAfterTheDelayInDueOrderAndEndsWithItsOwner)
{
    struct Seen {
        uint8_t type;
        uint16_t connectionId;
        Clock::time_point at;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    IsoCompletionQueue queue([&](uint8_t* m, uint16_t id) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(Seen{msg::type(m), id, Clock::now()});
        msg::release(m);
    });
    const Clock::time_point start = Clock::now();
    // The delays far apart, so that a loaded machine's slow scheduling of
    // the later entries cannot make the first one due before they are in.
    ASSERT_TRUE(queue.schedule(msg::Ptr(msg::allocate(1, 0)), 1, 400ms));
    ASSERT_TRUE(queue.schedule(msg::Ptr(msg::allocate(2, 0)), 2, 5ms));
    ASSERT_TRUE(queue.schedule(msg::Ptr(msg::allocate(3, 0)), 3, 5ms));
    ASSERT_TRUE(queue.schedule(msg::Ptr(msg::allocate(4, 0)), 4, 10min));
    ASSERT_TRUE(ts::pumpUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size() == 3;
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].type, 2);
        EXPECT_EQ(seen[1].type, 3);
        EXPECT_EQ(seen[2].type, 1);
        EXPECT_EQ(seen[2].connectionId, 1);
        EXPECT_GE(seen[0].at - start, 5ms);
        EXPECT_GE(seen[2].at - start, 400ms);
    }
    EXPECT_EQ(queue.pendingCount(), 1u);
    // The ten-minute one is released, not waited for, and no later one is taken.
    const Clock::time_point stopping = Clock::now();
    queue.stop();
    EXPECT_LT(Clock::now() - stopping, 30s);
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_FALSE(queue.schedule(msg::Ptr(msg::allocate(5, 0)), 5, 0ms));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen.size(), 3u);
}

// A completion still waiting when the driver link goes is released with it
// (the sanitizer builds see a leak or a late delivery into freed memory).
TEST(IsoCompletionQueue, DriverLinkDestroyedWithCompletionsWaiting)
{
    ts::CoreTestApplication application;
    for (int round = 0; round < 20; ++round) {
        auto driver = std::make_unique<StampedDriver>(&application);
        for (int i = 0; i < 10; ++i)
            driver->queueDelayedDriverMessage(msg::allocate(MSG_ISO_ACK, 12), 1, std::chrono::milliseconds(i % 3));
        // Jitter, not synchronisation: half the rounds let some come due.
        if (round % 2)
            std::this_thread::sleep_for(1ms);
        driver.reset();
    }
    SUCCEED();
}

// The stop request of the driver link ends the delayed deliveries before the
// link stops: nothing more reaches the driver afterwards.
TEST(IsoCompletionQueue, StopRequestEndsTheDelayedDeliveries)
{
    ts::CoreTestApplication application;
    StampedDriver driver(&application);
    const std::set<pid_t> before = ts::threadIds();
    driver.queueDelayedDriverMessage(msg::allocate(MSG_ISO_ACK, 12), 1, 10min);
    // The delivering thread, waiting for that one's due time.
    pid_t delivering = 0;
    ASSERT_TRUE(ts::waitUntil([&] { return (delivering = ts::newThreadBlocked(before, ts::timedFutexWait)) != 0; }));
    postEvent<EVT_ID_DRIVER_SHUTDOWN>(appObject());
    ASSERT_TRUE(ts::pumpPosted());
    // Ended, not left waiting: it can deliver nothing, now or when due.
    EXPECT_TRUE(ts::waitUntil([&] { return ts::threadGone(delivering); }));
    driver.queueDelayedDriverMessage(msg::allocate(MSG_ISO_ACK, 12), 1, 0ms);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(driver.deliveredCount(), 0u);
}

} // namespace
