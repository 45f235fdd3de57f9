// The receive queue and thread, and what reaches the driver link.

#include "tests/core/ProtocolHandlerFixture.h"
#include "tests/core/ThreadGate.h"

#include "core/session/DriverLinkPort.h"
#include "core/session/ServerMessageBudget.h"
#include "core/wire/MessageTypes.h"
#include "payloads/BindAckEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/UnbindAckEvent.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace proto_test;
using testing_support::CoreTestApplication;
using testing_support::LogCapture;
using testing_support::pumpPosted;
using testing_support::pumpUntil;

namespace {

std::vector<uint32_t> useAddresses(const EventRecorder& events)
{
    std::vector<uint32_t> out;
    for (const wxThreadEvent& e : events.events()) {
        QualifiedAddressPayload p;
        if (e.GetId() == EVT_ID_USE_DEVICE && readEvent<EVT_ID_USE_DEVICE>(e, p))
            out.push_back(p.address);
    }
    return out;
}

TEST(ProtocolHandlerDispatch, MessagesAreHandledInArrivalOrder)
{
    HandlerUnderTest h;
    EventRecorder events({EVT_ID_USE_DEVICE});
    std::vector<uint32_t> expected;
    for (uint32_t a = 1; a <= 200; ++a) {
        h.handler->enqueueReceivedMessage(makeServerMessage(MSG_SERVER_USE_DEVICE, {}, a));
        expected.push_back(a);
    }
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_USE_DEVICE) == expected.size(); }));
    EXPECT_EQ(useAddresses(events), expected);
}

// Everything queued before the stop request is handled; what follows it is
// released with the handler.
TEST(ProtocolHandlerDispatch, StopRequestEndsTheThreadAfterEarlierMessages)
{
    HandlerUnderTest h;
    EventRecorder events({EVT_ID_USE_DEVICE});
    for (uint32_t a = 1; a <= 3; ++a)
        h.handler->enqueueReceivedMessage(makeServerMessage(MSG_SERVER_USE_DEVICE, {}, a));
    h.handler->enqueueReceivedMessage(nullptr);
    h.handler->enqueueReceivedMessage(makeServerMessage(MSG_SERVER_USE_DEVICE, {}, 4));
    h.handler->joinRxThread();
    // The thread has ended: everything it posted is queued.
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(useAddresses(events), (std::vector<uint32_t>{1, 2, 3}));
    h.handler->joinRxThread(); // a second join returns at once
}

TEST(ProtocolHandlerDispatch, UnknownTypeIsLoggedAndTheNextMessageHandled)
{
    HandlerUnderTest h;
    EventRecorder events({EVT_ID_USE_DEVICE});
    LogCapture log;
    h.handler->enqueueReceivedMessage(makeServerMessage(200, {1, 2, 3}));
    h.handler->enqueueReceivedMessage(makeServerMessage(MSG_SERVER_USE_DEVICE, {}, 5));
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_USE_DEVICE) == 1; }));
    EXPECT_EQ(log.count("(OProtocolHandler) no handler function for msg 200"), 1u);
}

// The handler's owner may destroy it without stopping it first.
TEST(ProtocolHandlerDispatch, DestructionStopsAThreadStillRunning)
{
    auto sent = std::make_shared<SentLog>();
    auto handler = std::make_unique<ProtocolHandler>(std::make_unique<FakeServerLink>(FakeIdentity(), sent), nullptr);
    handler->enqueueReceivedMessage(makeServerMessage(MSG_CTRL_ACK, {1}));
    handler.reset();
    SUCCEED();
}

class ProtocolHandlerDriver : public testing::Test {
protected:
    void SetUp() override { application.clientDriver.store(driver.get()); }
    void TearDown() override
    {
        h.stop();
        application.clientDriver.store(nullptr);
    }
    void deliver(uint8_t type, const Bytes& payload, uint32_t address = 0)
    {
        if (type == MSG_BIND_ACK)
            h.askToBind(address);
        h.handler->dispatchMessage(makeServerMessage(type, payload, address));
        EXPECT_TRUE(pumpPosted());
    }
    bool waitDelivered(size_t n)
    {
        return pumpUntil([&] { return driver->deliveredCount() >= n; }, testing_support::kWaitLimit);
    }

    CoreTestApplication application;
    std::unique_ptr<RecordingDriver> driver = std::make_unique<RecordingDriver>(&application);
    HandlerUnderTest h{FakeIdentity(), &application.clientDriver};
    EventRecorder events{{EVT_ID_BIND_ACK, EVT_ID_UNBIND_ACK, EVT_ID_LIST_MESSAGE_BOX}};
};

// USB traffic answers go to the driver link as they came, with the
// connection's id; the request context and every other byte unchanged.
TEST_F(ProtocolHandlerDriver, TrafficAnswersAreForwardedUnchanged)
{
    const uint8_t types[] = {MSG_CTRL_ACK,       MSG_BULK_INTERRUPT_ACK,   MSG_GET_PORT_STATUS_ACK,
                             MSG_RESET_PORT_ACK, MSG_CLEAR_STALL_ACK,      MSG_RESET_PIPE_ACK,
                             MSG_ABORT_PIPE_ACK, MSG_DRIVER_NOTIFY_32,     MSG_DRIVER_REQUEST_33_ACK,
                             MSG_ISO_ACK,        MSG_DRIVER_REQUEST_59_ACK};
    // Compact isochronous completions are expanded on the way (IsoTransfersTest).
    std::vector<Bytes> sent;
    for (uint8_t type : types) {
        // A device the driver has: its traffic is taken.
        driver->compressAddress(0x100 + type, FakeIdentity().connectionId);
        uint8_t* m = makeServerMessage(type, {type, 0, 1, 2, 3}, 0x100 + type);
        for (size_t i = msg::RequestContextOffset; i < msg::AddressOffset; ++i)
            m[i] = static_cast<uint8_t>(i * 7);
        m[1] = 0x42; // reserved bytes travel too
        sent.emplace_back(m, m + msg::totalLength(m));
        h.handler->dispatchMessage(m);
    }
    ASSERT_TRUE(waitDelivered(sent.size()));
    const std::vector<RecordingDriver::Delivered> got = driver->delivered();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]) << int(types[i]);
        EXPECT_EQ(got[i].connectionId, FakeIdentity().connectionId);
    }
}

// A recording driver link that, once it has taken traffic, holds the
// protocol handler's thread at its gate, so that what comes meanwhile is
// queued at the handler.
class HoldingRecorder : public RecordingDriver {
public:
    using RecordingDriver::RecordingDriver;
    void queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket, bool wake) override
    {
        RecordingDriver::queueDriverTraffic(message, connectionId, ticket, wake);
        gate.pass();
    }
    driver_test::ThreadGate gate;
};

// Traffic queued at the handler behind other messages is handed to the
// driver link without waking its transmit thread for each: the thread is
// woken once the last of them is handled, also when the last is no traffic.
TEST(ProtocolHandlerDispatch, TrafficQueuedBehindOthersWakesTheTransmitThreadAfterTheLast)
{
    CoreTestApplication application;
    HoldingRecorder driver(&application);
    application.clientDriver.store(&driver);
    HandlerUnderTest h{FakeIdentity(), &application.clientDriver};
    ASSERT_NE(driver.compressAddress(7, FakeIdentity().connectionId), 0);
    ASSERT_TRUE(h.handler->enqueueReceivedMessage(makeServerMessage(MSG_CTRL_ACK, {0}, 7)));
    ASSERT_TRUE(driver.gate.waitEntered(1));
    // The transmit side has the first and waits for the queue again.
    ASSERT_TRUE(pumpUntil([&] { return driver.deliveredCount() == 1; }, testing_support::kWaitLimit));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(h.handler->enqueueReceivedMessage(makeServerMessage(MSG_BULK_INTERRUPT_ACK, Bytes(512, 1), 7)));
    ASSERT_TRUE(h.handler->enqueueReceivedMessage(makeServerMessage(200, {})));
    driver.gate.release();
    EXPECT_TRUE(pumpUntil([&] { return driver.deliveredCount() == 4; }, testing_support::kWaitLimit));
    h.stop();
    application.clientDriver.store(nullptr);
}

Bytes statusPayload(int32_t status, size_t length)
{
    Bytes p(length, 0xCD);
    putLe32(p, 0, static_cast<uint32_t>(status));
    return p;
}

TEST_F(ProtocolHandlerDriver, OnlyASuccessfulFullBindAnswerReachesTheDriver)
{
    deliver(MSG_BIND_ACK, statusPayload(-1, 65686), 11);
    deliver(MSG_BIND_ACK, statusPayload(-6, 65686), 12);
    deliver(MSG_BIND_ACK, statusPayload(1, 100), 13);
    deliver(MSG_BIND_ACK, statusPayload(1, 65686), 14);
    // The good answer comes last: the link takes its queue in order, so one
    // passed on wrongly would have been taken before it.
    ASSERT_TRUE(waitDelivered(1));
    const std::vector<RecordingDriver::Delivered> got = driver->delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes.size(), 33u + 65686u);
    EXPECT_EQ(msg::address(got[0].bytes.data()), 14u);
    // The refusals' answers reach the program from the link's side: waited
    // for, then nothing more may follow them.
    EXPECT_TRUE(pumpUntil([&] { return events.count(EVT_ID_BIND_ACK) >= 3u; }));
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_BIND_ACK), 3u);
}

TEST_F(ProtocolHandlerDriver, OnlyASuccessfulUnbindAnswerReachesTheDriver)
{
    for (uint32_t address : {21u, 22u})
        driver->compressAddress(address, FakeIdentity().connectionId);
    deliver(MSG_DEVICE_UNBIND, statusPayload(-3, 4), 21);
    deliver(MSG_DEVICE_UNBIND, statusPayload(0, 4), 22);
    ASSERT_TRUE(waitDelivered(1));
    const std::vector<RecordingDriver::Delivered> got = driver->delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(msg::address(got[0].bytes.data()), 22u);
    EXPECT_TRUE(pumpUntil(
        [&] { return events.count(EVT_ID_UNBIND_ACK) >= 1u && events.count(EVT_ID_LIST_MESSAGE_BOX) >= 1u; }));
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_UNBIND_ACK), 1u);
    EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), 1u);
}

TEST_F(ProtocolHandlerDriver, StopUsingCallsTheDriverHookFirst)
{
    QualifiedAddressPayload request;
    request.address = 31;
    request.connectionId = FakeIdentity().connectionId;
    postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(app(), request);
    ASSERT_TRUE(pumpUntil([&] { return h.sent->size() == 1; }, testing_support::kWaitLimit));
    const std::vector<RecordingDriver::Hook> hooks = driver->hookCalls();
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].address, 31u);
    EXPECT_EQ(hooks[0].connectionId, FakeIdentity().connectionId);
    EXPECT_EQ(h.sent->take()[0], messageBytes(MSG_UNBIND, {}, 31));
}

} // namespace

namespace {

// A driver link that holds the first message it is given until released,
// so that its handler's receive thread stands still and its queue fills.
class HoldingLink : public DriverLinkPort {
public:
    void queueDriverMessage(uint8_t* message, uint16_t) override
    {
        msg::release(message);
        gate.pass();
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

    bool waitEntered(int count) { return gate.waitEntered(count); }
    void release() { gate.release(); }

private:
    driver_test::ThreadGate gate;
};

// Messages of a mebibyte the handler would hand to the driver.
size_t fill(ProtocolHandler& handler, size_t count)
{
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i)
        taken += handler.enqueueReceivedMessage(makeServerMessage(MSG_CTRL_ACK, Bytes(1024 * 1024 - 33))) ? 1 : 0;
    return taken;
}

} // namespace

// Two servers whose handlers stand still: the first fills its own queue to
// its cap; the second gets only what is left of the process's budget for
// all queues, and the budget is whole again once both have drained.
TEST(ProtocolHandlerDispatch, AllQueuesTogetherStayWithinTheProcessBudget)
{
    HoldingLink link;
    DriverSlot slot(&link);
    FakeIdentity one;
    FakeIdentity two;
    two.connectionId = static_cast<uint16_t>(one.connectionId + 1);
    HandlerUnderTest first(one, &slot);
    HandlerUnderTest second(two, &slot);
    const size_t before = ServerMessageBudget::process().held();
    ASSERT_EQ(before, 0u);
    // The first message of each is in the driver link, holding its thread.
    ASSERT_EQ(fill(*first.handler, 1), 1u);
    ASSERT_EQ(fill(*second.handler, 1), 1u);
    ASSERT_TRUE(link.waitEntered(2));

    LogCapture log;
    const size_t mebibyte = 1024 * 1024;
    const size_t firstTook = fill(*first.handler, 40);
    EXPECT_EQ(firstTook, ProtocolHandler::ReceiveQueueByteCap / mebibyte);
    const size_t secondTook = fill(*second.handler, 60);
    // The budget counts what each block takes, a little more than its
    // mebibyte; the two messages in the driver link hold none of it.
    const size_t cost = ServerMessageBudget::blockCost(mebibyte);
    EXPECT_EQ(secondTook, (ServerMessageBudget::ProcessCap - firstTook * cost) / cost);
    EXPECT_LE(ServerMessageBudget::process().held(), ServerMessageBudget::ProcessCap);
    EXPECT_TRUE(log.contains("the messages that all connections queue passed their 41943040 bytes"));

    link.release();
    ASSERT_TRUE(pumpUntil([&] { return ServerMessageBudget::process().held() == 0; }));
    first.stop();
    second.stop();
    slot.store(nullptr);
}
