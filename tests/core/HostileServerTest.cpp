// A hostile or broken server against a real connection and its protocol
// handler: it cannot make the client call a driver link that is being
// destroyed, attach devices nobody asked for, keep a dead connection listed,
// or have a bind reported before the device is attached.

#include "tests/core/HostileSessionFixture.h"
#include "tests/core/ProtocolHandlerFixture.h"

#include "core/session/DriverLinkPort.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "payloads/BindAckEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace hostile_test;

namespace {

// What a driver link saw of its own end, kept apart from the link so that
// it can still be read once the link is gone.
struct LinkRecord {
    std::atomic<int> inCall{0};
    std::atomic<size_t> calls{0};
    std::atomic<bool> destroying{false};
    std::atomic<int> callsDuringDestruction{0};
};

// A driver link whose every call takes a while, and that notes any call
// still running, or begun, once its destruction has begun.
class SlowLink : public DriverLinkPort {
public:
    explicit SlowLink(std::shared_ptr<LinkRecord> record) : record(std::move(record)) { }
    ~SlowLink() override
    {
        record->destroying = true;
        if (record->inCall.load() > 0)
            ++record->callsDuringDestruction;
        std::this_thread::sleep_for(20ms);
    }
    void queueDriverMessage(uint8_t* message, uint16_t) override
    {
        enter();
        msg::release(message);
        std::this_thread::sleep_for(1ms);
        --record->inCall;
    }
    void queueDelayedDriverMessage(uint8_t* message, uint16_t connectionId, std::chrono::milliseconds) override
    {
        queueDriverMessage(message, connectionId);
    }
    DeviceTicket deviceTicket(uint32_t, uint16_t) override { return DeviceTicket::pending(); }
    void queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket&, bool) override
    {
        queueDriverMessage(message, connectionId);
    }
    void wakeTransmit() override { }
    void reservedHook(uint32_t, uint16_t) override { }
    void setServerRoute(DriverServerRoute*) override { }

private:
    void enter()
    {
        ++record->inCall;
        ++record->calls;
        if (record->destroying)
            ++record->callsDuringDestruction;
    }

    std::shared_ptr<LinkRecord> record;
};

class HostileServer : public testing::Test {
protected:
    ts::CoreTestApplication application;
};

// A server whose every bind answer it sends is a success of the full length.
class BindingSession : public HostileSession {
public:
    explicit BindingSession(ts::CoreTestApplication& application) : HostileSession(application)
    {
        server.setHandler(MSG_BIND, [](const simserver::SimMessage& request) {
            return std::vector<simserver::SimMessage>{simserver::makeBindAnswer(request.address)};
        });
    }
    void use(uint32_t address)
    {
        QualifiedAddressPayload request;
        request.address = address;
        request.connectionId = id;
        postThreadEventPayload(appObject(), EVT_ID_USE_DEVICE_REQUEST, request);
    }
    // The server's copies of the client's releases, by address.
    size_t releasesOf(uint32_t address)
    {
        size_t n = 0;
        for (const simserver::Received& r : server.received())
            n += r.wellFormed && r.message.type == MSG_UNBIND && r.message.address == address ? 1 : 0;
        return n;
    }
};

size_t bindsDelivered(driver_test::RecordingDriverLink& link, uint32_t address)
{
    size_t n = 0;
    for (const auto& item : link.delivered())
        n += msg::type(item.bytes.data()) == MSG_BIND_ACK && msg::address(item.bytes.data()) == address ? 1 : 0;
    return n;
}

// The server floods driver traffic while the owner empties the slot and
// destroys the link: no thread is inside the link, or enters it, once the
// destruction has begun.
TEST_F(HostileServer, DriverLinkIsNotCalledOnceItsDestructionBegins)
{
    HostileSession session(application);
    ASSERT_TRUE(session.open());
    auto record = std::make_shared<LinkRecord>();
    auto* link = new SlowLink(record);
    application.clientDriver.store(link);
    simserver::HostileFlood flood(session.server, simserver::SimMessage(MSG_CTRL_ACK, std::vector<uint8_t>(16), 0),
                                  20000);
    ASSERT_TRUE(ts::pumpUntil([&] { return record->calls.load() > 50; }, testing_support::kWaitLimit));
    application.clientDriver.store(nullptr);
    delete link;
    EXPECT_EQ(record->callsDuringDestruction.load(), 0);
    flood.stop();
}

// Whatever ends the receive side, the connection closes at once through its
// close path, well before the ping time-out (10 s) would have closed it.
TEST_F(HostileServer, DeadReceiveSideClosesTheConnectionAtOnce)
{
    struct Row {
        const char* name;
        void (*act)(simserver::SimServer& server);
    };
    const Row rows[] = {
        {"oversize frame", [](simserver::SimServer& s) { s.sendRaw(simserver::oversizeFrame()); }},
        {"bad LZ4 block", [](simserver::SimServer& s) { s.sendRaw(simserver::badLz4Frame()); }},
        {"length that disagrees", [](simserver::SimServer& s) { s.sendRaw(simserver::lengthMismatchFrame()); }},
        {"graceful close", [](simserver::SimServer& s) { s.closeGracefully(); }},
        {"reset", [](simserver::SimServer& s) { s.closeAbruptly(); }},
    };
    application.configWriteInt(cfg::PingInterval.path, 3, true);
    application.configWriteInt(cfg::PingTimeout.path, 10, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileSession session(application);
        ASSERT_TRUE(session.open());
        const auto start = std::chrono::steady_clock::now();
        row.act(session.server);
        EXPECT_TRUE(session.closesWithin(1500ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    }
}

// Bind answers nobody asked for attach nothing and are released; the answer
// to a bind this client sent is taken once, and a second one is not.
TEST_F(HostileServer, UnaskedBindAnswersAttachNothing)
{
    proto_test::EventRecorder events({EVT_ID_BIND_ACK, EVT_ID_DEVICE_PASSWORD_NEEDED});
    driver_test::RecordingDriverLink link(&application);
    application.clientDriver.store(&link);
    BindingSession session(application);
    ASSERT_TRUE(session.open());
    constexpr uint32_t Unasked = 40;
    for (uint32_t address = 100; address < 100 + Unasked; ++address)
        ASSERT_TRUE(session.server.send(simserver::makeBindAnswer(address)));
    ASSERT_TRUE(session.server.send(simserver::makeBindAnswer(99, -6)));
    ASSERT_TRUE(ts::pumpUntil([&] { return session.releasesOf(99) == 1; }, testing_support::kWaitLimit));
    for (uint32_t address = 100; address < 100 + Unasked; ++address)
        EXPECT_EQ(session.releasesOf(address), 1u) << address;

    session.use(7);
    ASSERT_TRUE(ts::pumpUntil([&] { return events.count(EVT_ID_BIND_ACK) == 1; }));
    ASSERT_TRUE(session.server.send(simserver::makeBindAnswer(7)));
    ASSERT_TRUE(ts::pumpUntil([&] { return session.releasesOf(7) == 1; }));
    // The second answer has been dealt with (released): an event it raised
    // is queued by now.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_BIND_ACK), 1u);
    EXPECT_EQ(events.count(EVT_ID_DEVICE_PASSWORD_NEEDED), 0u);
    BindAckEvent ack;
    ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
    EXPECT_EQ(ack.address, 7u);
    EXPECT_EQ(ack.resultCode, 0);
    session.close();
    application.clientDriver.store(nullptr);
    size_t binds = 0;
    for (const auto& item : link.delivered())
        binds += msg::type(item.bytes.data()) == MSG_BIND_ACK ? 1 : 0;
    EXPECT_EQ(binds, 1u);
    EXPECT_EQ(bindsDelivered(link, 7), 1u);
}

// The bind result goes out only once the driver link has delivered the bind
// answer, however long the driver takes.
TEST_F(HostileServer, BindResultFollowsTheDelivery)
{
    proto_test::EventRecorder events({EVT_ID_BIND_ACK});
    driver_test::RecordingDriverLink link(&application);
    application.clientDriver.store(&link);
    BindingSession session(application);
    ASSERT_TRUE(session.open());
    link.holdDeliveries(true);
    session.use(8);
    ASSERT_TRUE(ts::pumpUntil([&] { return session.server.waitForMessage(MSG_BIND, 0ms); }));
    // An early result would come from the receiving thread at no event this
    // test can wait for: a while passes, which can only pass falsely.
    ts::pumpFor(300ms);
    EXPECT_EQ(events.count(EVT_ID_BIND_ACK), 0u);
    link.holdDeliveries(false);
    ASSERT_TRUE(ts::pumpUntil([&] { return events.count(EVT_ID_BIND_ACK) == 1; }));
    EXPECT_EQ(bindsDelivered(link, 8), 1u);
    session.close();
    application.clientDriver.store(nullptr);
}

} // namespace
