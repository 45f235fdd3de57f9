// USB traffic through the driver link and the stand-in driver: bind answers
// with their local address and identifiers, enumeration and bulk transfers
// answered by a server double, the receive buffer growing to the driver's
// size, the mapping rules, and every injected channel error's branch.

#include "tests/core/WindowsClientDriverFixture.h"

#include "payloads/ConnectionEvent.h"

using namespace driver_test;
using platform::DeviceCall;
namespace winerr = platform::winerr;

namespace {

class WindowsClientDriverTrafficTest : public WindowsClientDriverFixture {
protected:
    void SetUp() override { ASSERT_TRUE(startLink()); }

    // Messages of the driver that the link could not dispatch; each EMIT of
    // type 255 makes one.
    size_t unhandled() { return logs.count("ClientDriver no handler function for msg 255"); }

    bool emitUnhandled(size_t expectedTotal)
    {
        return driverControl().ok("EMIT 255 0 0") &&
               testing_support::pumpUntil([&] { return unhandled() >= expectedTotal; }, std::chrono::seconds(3));
    }
};

TEST_F(WindowsClientDriverTrafficTest, BindAnswerReachesTheDriverWithLocalAddressAndIdentifiers)
{
    link->queueDriverMessage(bindAnswer(7), 1);
    EXPECT_TRUE(driverShows("type=39 address=4 length=65719 connection=1 server-address=7", true));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return deviceLine(4).find("state=ready") != std::string::npos; }));
    std::string device = deviceLine(4);
    EXPECT_NE(device.find("connection=1 server-address=7"), std::string::npos) << device;
    EXPECT_NE(device.find("vid=1234 pid=5678"), std::string::npos) << device;
    EXPECT_NE(device.find("product=\"Test Widget\""), std::string::npos) << device;
    EXPECT_NE(device.find("endpoints=81,02"), std::string::npos) << device;
    EXPECT_EQ(link->devicesInUseCount(), 1);
    auto requests = server.sentOfType(MSG_CTRL);
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.connectionId, 1);
        EXPECT_EQ(request.address, 7u) << "the driver's local address goes back to the server's";
    }
}

TEST_F(WindowsClientDriverTrafficTest, ShortBindAnswerIsExtendedToCarryTheIdentifiers)
{
    link->queueDriverMessage(bindAnswer(9, 5), 2);
    EXPECT_TRUE(driverShows("type=39 address=4 length=65719 connection=2 server-address=9", true));
}

TEST_F(WindowsClientDriverTrafficTest, LargeDriverMessageGrowsTheReceiveBufferToItsSize)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    ASSERT_TRUE(driverControl().ok("EMIT 13 4 9967"));
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        for (const auto& sent : server.sentOfType(MSG_CTRL))
            if (sent.length == 10000)
                return true;
        return false;
    }));
    std::string journal = driverJournal();
    auto refused = journal.find("read refused: message of 10000 bytes, buffer of 4096");
    auto delivered = journal.find("read delivered: message of 10000 bytes, buffer of 10000");
    ASSERT_NE(refused, std::string::npos) << journal;
    ASSERT_NE(delivered, std::string::npos) << journal;
    EXPECT_LT(refused, delivered);
}

TEST_F(WindowsClientDriverTrafficTest, BulkTransfersOfTheDriverAreAnsweredThroughTheLink)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    ASSERT_TRUE(driverControl().ok("BULK 4 0x81 512 3"));
    ASSERT_TRUE(driverControl().ok("BULK 4 0x02 1000 2"));
    auto finished = driverControl().command("WAIT 5 5000");
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), "OK 5");
    std::string stats = driverControl().text("STATS");
    EXPECT_NE(stats.find("completed=5 failed=0 outstanding=0 bytes-in=1536 bytes-out=2000"), std::string::npos)
        << stats;

    // A stream keeps its transfers in flight until all have been answered.
    ASSERT_TRUE(driverControl().ok("STREAM 4 0x81 64 8 100"));
    finished = driverControl().command("WAIT 105 5000");
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), "OK 105");
}

TEST_F(WindowsClientDriverTrafficTest, TrafficForAnUnboundDeviceNeverReachesTheDriver)
{
    uint8_t* answer = msg::allocate(MSG_CTRL_ACK, 8, 99);
    link->queueDriverMessage(answer, 1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains("Message 14 for device 99 of connection 1 dropped"); }));
    EXPECT_EQ(driverJournal().find("type=14"), std::string::npos);
    EXPECT_EQ(link->findLocalAddress(99, 1), 0) << "no address was given out for it";
}

TEST_F(WindowsClientDriverTrafficTest, BindWithoutALocalAddressLeftIsDroppedAndReleased)
{
    for (uint32_t address = 1; address <= 251; ++address)
        ASSERT_NE(link->compressAddress(address, 5), 0);
    link->queueDriverMessage(bindAnswer(7), 1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !server.sentOfType(MSG_UNBIND).empty(); }));
    EXPECT_TRUE(logs.contains("Internal error, out of addresses!"));
    auto unbinds = server.sentOfType(MSG_UNBIND);
    EXPECT_EQ(unbinds[0].connectionId, 1);
    EXPECT_EQ(unbinds[0].address, 7u);
    EXPECT_EQ(driverJournal().find("type=39"), std::string::npos);
    EXPECT_EQ(link->devicesInUseCount(), 0);
}

TEST_F(WindowsClientDriverTrafficTest, ClosedConnectionReleasesAddressesAfterItsUnbinds)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    ASSERT_TRUE(bindReady(8, 1, 5));
    ConnectionEvent closed;
    closed.connectionId = 1;
    closed.state = ConnectionEvent::StateClosed;
    postThreadEventPayload(appObject(), EVT_ID_CONNECTION_EVENT, closed);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link->devicesInUseCount() == 0; }));
    EXPECT_TRUE(driverShows("type=7 address=5", true));
    std::string journal = driverJournal();
    EXPECT_NE(journal.find("type=7 address=4"), std::string::npos);
    EXPECT_EQ(journal.find("type=38"), std::string::npos) << "the release item never leaves the client";
    // A device bound afterwards gets the lowest address again.
    EXPECT_TRUE(bindReady(9, 2, 4));
}

TEST_F(WindowsClientDriverTrafficTest, ReceiveErrorsTakeTheirBranches)
{
    ASSERT_TRUE(emitUnhandled(1));

    // No resources on the request: retried after a pause, the thread goes on.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlIssue, kRead, winerr::NoSystemResources});
    ASSERT_TRUE(emitUnhandled(2));
    ASSERT_TRUE(emitUnhandled(3));
    EXPECT_TRUE(logs.contains("Warning driver rx (deviceIo) resources exhausted!"));

    // No resources on completion: the buffer shrinks (4096 stays 4096).
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::NoSystemResources});
    ASSERT_TRUE(emitUnhandled(4));
    ASSERT_TRUE(emitUnhandled(5));
    EXPECT_TRUE(logs.contains("Warning driver rx (Overlapped) resources exhausted, shrinking buffer 4096 -> 4096"));

    // A request that completes at once is a message like any other.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlIssue, kRead, platform::kCompleteAtOnce, 0, 0, 2});
    ASSERT_TRUE(emitUnhandled(6));
    ASSERT_TRUE(emitUnhandled(7));
    ASSERT_TRUE(emitUnhandled(8));

    // Any other completion error ends the receive thread.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::GenFailure});
    ASSERT_TRUE(emitUnhandled(9));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains("rx GetOverlappedResult failed"); }));
    ASSERT_TRUE(driverControl().ok("EMIT 255 0 0"));
    testing_support::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(unhandled(), 9u);
}

TEST_F(WindowsClientDriverTrafficTest, ReceiveBufferShrinksByHalvesDownToItsFirstSize)
{
    struct Case {
        uint32_t grownTo;
        const char* line;
    };
    const Case cases[] = {
        {16384, "shrinking buffer 16384 -> 8192"},
        {0, "shrinking buffer 8192 -> 4096"},
        {6000, "shrinking buffer 6000 -> 4096"},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        if (c.grownTo) {
            ASSERT_TRUE(driverControl().ok("EMIT 255 0 " + std::to_string(c.grownTo - 33)));
            ASSERT_TRUE(testing_support::pumpUntil([&] { return unhandled() == expected + 1; }));
            ++expected;
        }
        ASSERT_TRUE(readPending());
        faults.add({DeviceCall::ControlCompletion, kRead, winerr::NoSystemResources});
        ASSERT_TRUE(emitUnhandled(++expected));
        ASSERT_TRUE(emitUnhandled(++expected));
        EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
}

TEST_F(WindowsClientDriverTrafficTest, ReceiveThreadEndsOnARefusedRequestOrEvent)
{
    struct Case {
        DeviceCall call;
        const char* line;
    };
    const Case cases[] = {
        {DeviceCall::ControlIssue, "Failed to send rxtxbuffer to driver, A device attached to the system is not functioning."},
        {DeviceCall::RequestCreate, "rxThread overlapped.hEvent failed, A device attached to the system is not functioning."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(startLink());
        size_t before = unhandled();
        ASSERT_TRUE(readPending());
        faults.add({c.call, c.call == DeviceCall::ControlIssue ? kRead : 0, winerr::GenFailure});
        ASSERT_TRUE(emitUnhandled(before + 1));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains(c.line); })) << c.line;
        platform::clearDeviceFaults();
    }
}

TEST_F(WindowsClientDriverTrafficTest, TransmitErrorsTakeTheirBranches)
{
    // Retried after a pause: the message arrives once.
    const struct {
        DeviceCall call;
        const char* line;
    } retried[] = {
        {DeviceCall::ControlIssue, "Warning tx (deviceIo) resources exhausted!"},
        {DeviceCall::ControlCompletion, "Warning tx (overlapped) resources exhausted"},
    };
    int command = 0;
    for (const auto& c : retried) {
        faults.add({c.call, kWrite, winerr::NoSystemResources});
        std::string text = "RETRY-" + std::to_string(++command);
        link->queueDriverMessage(ClientDriver::makeDriverCommandMsg(text.c_str()), ClientDriver::OwnConnectionId);
        EXPECT_TRUE(driverShows("last-command \"" + text + "\"")) << c.line;
        EXPECT_TRUE(logs.contains(c.line));
        std::string journal = driverJournal();
        EXPECT_EQ(journal.find(text), journal.rfind(text)) << "delivered once";
    }

    // Completed at once: the delivery's bookkeeping is done and the thread goes on.
    faults.add({DeviceCall::ControlIssue, kWrite, platform::kCompleteAtOnce});
    link->queueDriverMessage(bindAnswer(7), 1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link->devicesInUseCount() == 1; }));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return deviceLine(4).find("state=ready") != std::string::npos; }));
}

TEST_F(WindowsClientDriverTrafficTest, TransmitThreadEndsOnOtherErrors)
{
    const struct {
        DeviceCall call;
        const char* line;
    } cases[] = {
        {DeviceCall::ControlIssue, "tx GetLastError() != ERROR_IO_PENDING, error A device attached"},
        {DeviceCall::ControlCompletion, "tx GetOverlappedResult failed, A device attached"},
        {DeviceCall::RequestCreate, "tx overlapped.hEvent CreateEvent failed,  A device attached"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(startLink());
        ASSERT_TRUE(readPending()) << "the receive thread waits, so only the transmit thread meets the fault";
        faults.add({c.call, c.call == DeviceCall::RequestCreate ? 0 : kWrite, winerr::GenFailure});
        link->queueDriverMessage(ClientDriver::makeDriverCommandMsg("LOST"), ClientDriver::OwnConnectionId);
        link->queueDriverMessage(ClientDriver::makeDriverCommandMsg("AFTER"), ClientDriver::OwnConnectionId);
        ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains(c.line); })) << c.line;
        testing_support::pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(driverJournal().find("AFTER"), std::string::npos) << c.line;
        platform::clearDeviceFaults();
    }
}

} // namespace
