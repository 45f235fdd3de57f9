// USB traffic through the driver link and the stand-in driver: bind answers
// with their local address and identifiers, enumeration and bulk transfers
// answered by a server double, the receive buffers growing to the driver's
// size, the order of bursts with several reads pending and several writes in
// flight, reads issued again in bursts, completions of writes taken without
// waiting for each, the mapping rules, and every injected channel error's
// branch.

#include "tests/core/WindowsClientDriverFixture.h"

#include "payloads/ConnectionEvent.h"
#include "tests/support/ThreadWaits.h"

#include <sys/syscall.h>

#include <algorithm>
#include <set>
#include <sstream>

using namespace driver_test;
using platform::DeviceCall;
namespace winerr = platform::winerr;

namespace {

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class WindowsClientDriverTrafficTest : public WindowsClientDriverFixture {
protected:
    void SetUp() override { ASSERT_TRUE(startTrackedLink()); }

    // A new link, with the threads the process had before it noted, so that
    // the link's own can be told apart from them.
    bool startTrackedLink()
    {
        stopLink();
        beforeLink = testing_support::threadIds();
        receiveThread = transmitThread = 0;
        return startLink();
    }

    // The idle transmit thread waits on its empty queue with no due time;
    // with writes in flight it waits for a due time or in a receive.
    static bool waitsOnTheQueue(const testing_support::BlockedCall& call)
    {
        return call.number == SYS_futex && !testing_support::timedFutexWait(call);
    }

    // Finds the link's two threads while both wait: the receive thread in a
    // receive for its oldest read, the transmit thread on its empty queue.
    bool findLinkThreads()
    {
        return testing_support::waitUntil([&] {
            receiveThread = transmitThread = 0;
            size_t threads = 0;
            for (pid_t thread : testing_support::threadIds()) {
                if (beforeLink.count(thread) != 0)
                    continue;
                ++threads;
                testing_support::BlockedCall call;
                if (!testing_support::sleepingInCall(thread, call))
                    continue;
                if (call.number == SYS_recvfrom)
                    receiveThread = thread;
                else if (waitsOnTheQueue(call))
                    transmitThread = thread;
            }
            return threads == 2 && receiveThread != 0 && transmitThread != 0;
        });
    }

    // The transmit thread waits on its empty queue only once every write
    // has completed and its bookkeeping is done; a write retried later is
    // held by the thread until then.
    bool transmitIdle()
    {
        return transmitThread != 0 && testing_support::waitUntilBlocked(transmitThread, waitsOnTheQueue) &&
            link->writesInFlightCount() == 0;
    }

    static bool threadEnds(pid_t thread)
    {
        return thread != 0 && testing_support::waitUntil([thread] { return testing_support::threadGone(thread); });
    }

    // Messages of the driver that the link could not dispatch; each EMIT of
    // type 255 makes one.
    size_t unhandled() { return logs.count("ClientDriver no handler function for msg 255"); }

    bool emitUnhandled(size_t expectedTotal, size_t messages = 1)
    {
        for (size_t sent = 0; sent < messages; ++sent)
            if (!driverControl().ok("EMIT 255 0 0"))
                return false;
        return testing_support::pumpUntil([&] { return unhandled() >= expectedTotal; }, testing_support::kWaitLimit);
    }

    // Emits messages one at a time until the line is logged: a fault on one
    // of several pending reads shows once the thread reaches that read, after
    // the messages of the reads issued before it; a fault on a request shows
    // when the thread next issues reads, once only ReissueLevel are pending.
    bool emitUntilLogged(const std::string& line, size_t& expectedTotal)
    {
        for (size_t sent = 0; sent <= 2 * WindowsClientDriver::PendingReads; ++sent) {
            if (testing_support::pumpUntil([&] { return logs.contains(line); }, std::chrono::milliseconds(100)))
                return true;
            if (!emitUnhandled(++expectedTotal))
                break;
        }
        return logs.contains(line);
    }

    void setAnswering(bool answering)
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        server.answering = answering;
    }

    // The journal's messages of the given types, oldest first, as
    // "<type> <note>".
    std::vector<std::string> journalMessages(std::initializer_list<int> types)
    {
        std::vector<std::string> found;
        std::istringstream lines(driverJournal());
        std::string line;
        while (std::getline(lines, line)) {
            for (int type : types) {
                if (line.rfind("message ", 0) != 0 ||
                    line.find(" type=" + std::to_string(type) + " ") == std::string::npos)
                    continue;
                auto length = line.find(" length=");
                auto note = length == std::string::npos ? std::string::npos : line.find(' ', length + 1);
                found.push_back(std::to_string(type) + " " + (note == std::string::npos ? "" : line.substr(note + 1)));
            }
        }
        return found;
    }

    static std::string commandNote(const std::string& text) { return "52 command \"" + text + "\""; }

    void queueCommand(const std::string& text)
    {
        link->queueDriverMessage(ClientDriver::makeDriverCommandMsg(text.c_str()), ClientDriver::OwnConnectionId);
    }

    // Holds the transmit thread for half a second (the driver has no
    // resources for its next write, which is retried after a pause), so that
    // a burst queued now is all waiting when the thread goes on and fills
    // every place for writes in flight. The held write meets a completion
    // fault's count once.
    void holdTransmit()
    {
        faults.add({DeviceCall::ControlIssue, kWrite, winerr::NoSystemResources});
        queueCommand("HOLD");
    }

    std::set<pid_t> beforeLink;
    pid_t receiveThread = 0;
    pid_t transmitThread = 0;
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

TEST_F(WindowsClientDriverTrafficTest, LargeDriverMessageGrowsTheReceiveBuffersToItsSize)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    auto arrived = [&](size_t count) {
        return testing_support::pumpUntil([&] {
            auto sent = server.sentOfType(MSG_CTRL);
            return std::count_if(sent.begin(), sent.end(), [](const ServerDouble::Sent& s) {
                       return s.length == 10000;
                   }) == static_cast<long>(count);
        });
    };
    ASSERT_TRUE(readPending());
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    ASSERT_TRUE(driverControl().ok("EMIT 13 4 9967"));
    ASSERT_TRUE(arrived(1));
    std::string journal = driverJournal();
    // Every pending read meets the message first and is refused once.
    const std::string refusal = "read refused: message of 10000 bytes, buffer of 4096";
    EXPECT_EQ(occurrences(journal, refusal), WindowsClientDriver::PendingReads) << journal;
    auto delivered = journal.find("read delivered: message of 10000 bytes, buffer of 10000");
    ASSERT_NE(delivered, std::string::npos) << journal;
    EXPECT_LT(journal.find(refusal), delivered);

    // Each buffer now has exactly that size: the next such message fits at once.
    ASSERT_TRUE(readPending());
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    ASSERT_TRUE(driverControl().ok("EMIT 13 4 9967"));
    ASSERT_TRUE(arrived(2));
    journal = driverJournal();
    EXPECT_EQ(journal.find("read refused"), std::string::npos) << journal;
    EXPECT_NE(journal.find("read delivered: message of 10000 bytes, buffer of 10000"), std::string::npos) << journal;
}

TEST_F(WindowsClientDriverTrafficTest, LargeMessageGrowsTheBuffersWhileFewerReadsArePending)
{
    // Handled reads wait to be issued again until one more than
    // ReissueLevel are pending.
    const size_t fewest = WindowsClientDriver::ReissueLevel + 1;
    size_t expected = unhandled();
    ASSERT_TRUE(readPending());
    ASSERT_GE(linkPendingReads(), fewest);
    size_t messages = linkPendingReads() - fewest;
    if (messages > 0) {
        ASSERT_TRUE(emitUnhandled(expected += messages, messages));
    }
    ASSERT_TRUE(readPending());
    ASSERT_EQ(linkPendingReads(), fewest);
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    ASSERT_TRUE(driverControl().ok("EMIT 255 0 9967"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return unhandled() == expected + 1; }));
    ++expected;
    // The reads that waited go out again with their first size ahead of the
    // grown ones: every buffer is refused once before a grown one takes it.
    std::string journal = driverJournal();
    const std::string refusal = "read refused: message of 10000 bytes, buffer of 4096";
    EXPECT_EQ(occurrences(journal, refusal), WindowsClientDriver::PendingReads) << journal;
    EXPECT_NE(journal.find("read delivered: message of 10000 bytes, buffer of 10000"), std::string::npos) << journal;

    // No read keeps the large buffer once its message is through: they are
    // back at the normal size, so the next such message is refused once
    // more, and every message still arrives, in order.
    ASSERT_TRUE(readPending());
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    for (size_t i = 0; i < 2 * WindowsClientDriver::PendingReads; ++i, ++expected)
        ASSERT_TRUE(driverControl().ok("EMIT 255 0 9967"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return unhandled() == expected; }));
    EXPECT_NE(driverJournal().find("read refused: message of 10000 bytes, buffer of 4096"), std::string::npos);
}

TEST_F(WindowsClientDriverTrafficTest, BurstOfDriverMessagesArrivesInOrder)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    setAnswering(false);
    size_t before = server.sentOfType(MSG_CTRL).size();
    std::vector<uint64_t> lengths;
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t payload = 12 + (i * 1543u) % 12000u; // every fourth or so larger than a first buffer
        lengths.push_back(msg::HeaderSize + payload);
        ASSERT_TRUE(driverControl().ok("EMIT 13 4 " + std::to_string(payload)));
    }
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return server.sentOfType(MSG_CTRL).size() >= before + lengths.size(); }));
    auto sent = server.sentOfType(MSG_CTRL);
    ASSERT_EQ(sent.size(), before + lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        const auto& message = sent[before + i];
        ASSERT_EQ(message.length, lengths[i]) << "message " << i;
        EXPECT_EQ(message.connectionId, 1);
        EXPECT_EQ(message.address, 7u);
    }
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
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return logs.contains("Message 14 for device 99 of connection 1 dropped"); }));
    EXPECT_EQ(driverJournal().find("type=14"), std::string::npos);
    EXPECT_EQ(link->findLocalAddress(99, 1), 0) << "no address was given out for it";
}

// A server's message carries the ticket its device check gave it where it
// entered: the local address in that address's generation. An address
// released while the message was queued, and given to another device since,
// is not written to; the device that holds it now gets only its own.
TEST_F(WindowsClientDriverTrafficTest, TrafficQueuedBeforeItsAddressWasReleasedNeverReachesItsNextHolder)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    const DeviceTicket before = link->deviceTicket(7, 1);
    ASSERT_EQ(before.kind, DeviceTicket::Kind::Mapped);
    ASSERT_EQ(before.localAddress, 4);
    ConnectionEvent closed;
    closed.connectionId = 1;
    closed.state = ConnectionEvent::StateClosed;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
    ASSERT_TRUE(driverShows("type=7 address=4", true)) << "its unbind reached the driver";
    ASSERT_TRUE(bindReady(9, 2, 4)) << "the released address goes to the next device";
    EXPECT_FALSE(link->deviceTicket(7, 1)) << "the released device has no ticket any more";

    link->queueDriverTraffic(msg::allocate(MSG_DRIVER_REQUEST_33_ACK, 8, 7), 1, before, true);
    EXPECT_TRUE(
        testing_support::pumpUntil([&] { return logs.contains("Message 34 for device 7 of connection 1 dropped"); }));
    link->queueDriverTraffic(msg::allocate(MSG_DRIVER_REQUEST_33_ACK, 8, 9), 2, link->deviceTicket(9, 2), true);
    EXPECT_TRUE(driverShows("type=34 address=4", true));
    const std::string journal = driverJournal();
    EXPECT_EQ(journal.find("type=34"), journal.rfind("type=34")) << "only the holder's own message reached it";
}

TEST_F(WindowsClientDriverTrafficTest, BindWithoutALocalAddressLeftIsDroppedAndReleased)
{
    // The whole table, taken by one connection.
    for (uint32_t address = 1; address <= 251; ++address)
        ASSERT_NE(link->compressAddress(address, 5), 0);
    link->queueDriverMessage(bindAnswer(7), 1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !server.sentOfType(MSG_UNBIND).empty(); }));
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
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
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
    ASSERT_TRUE(findLinkThreads());
    size_t expected = 1;
    ASSERT_TRUE(emitUnhandled(expected));

    // No resources on the request: retried after a pause, the thread goes on.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlIssue, kRead, winerr::NoSystemResources});
    ASSERT_TRUE(emitUntilLogged("Warning driver rx (deviceIo) resources exhausted!", expected));
    ASSERT_TRUE(emitUnhandled(++expected));

    // No resources on completion of one read among several pending: the
    // buffer shrinks (4096 stays 4096) once the thread reaches that read.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::NoSystemResources});
    ASSERT_TRUE(
        emitUntilLogged("Warning driver rx (Overlapped) resources exhausted, shrinking buffer 4096 -> 4096", expected));
    ASSERT_TRUE(emitUnhandled(++expected));

    // A completion that claims more bytes than its buffer holds is dropped,
    // never read beyond the buffer; the thread goes on.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::Success, 100000});
    ASSERT_TRUE(
        emitUntilLogged("Driver message of 100000 bytes dropped: the receive buffer holds 4096 bytes", expected));
    ASSERT_TRUE(emitUnhandled(++expected));

    // Requests that complete at once are messages like any other, each in
    // its turn behind the reads pending before it.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlIssue, kRead, platform::kCompleteAtOnce, 0, 0, 2});
    const size_t burst = 2 * WindowsClientDriver::PendingReads + 2;
    expected += burst;
    ASSERT_TRUE(emitUnhandled(expected, burst));
    EXPECT_EQ(unhandled(), expected);

    // Any other completion error ends the receive thread when it is reached.
    ASSERT_TRUE(readPending());
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::GenFailure});
    ASSERT_TRUE(emitUntilLogged("rx GetOverlappedResult failed", expected));
    EXPECT_TRUE(threadEnds(receiveThread));
    // No thread is left to read it: the message stays with the driver.
    size_t handled = unhandled();
    ASSERT_TRUE(driverControl().ok("EMIT 255 0 0"));
    EXPECT_EQ(unhandled(), handled);
}

TEST_F(WindowsClientDriverTrafficTest, ReceiveBufferShrinksByHalvesDownToItsFirstSize)
{
    struct Case {
        uint32_t grownTo;
        const char* line;
    };
    const Case cases[] = {
        {16384, "shrinking buffer 16384 -> 8192"},
        {8192, "shrinking buffer 8192 -> 4096"},
        {6000, "shrinking buffer 6000 -> 4096"},
    };
    for (const auto& c : cases) {
        // A new link each time: the message grows every pending buffer to its size.
        ASSERT_TRUE(startLink());
        size_t expected = unhandled();
        ASSERT_TRUE(readPending());
        ASSERT_TRUE(driverControl().ok("EMIT 255 0 " + std::to_string(c.grownTo - 33)));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return unhandled() == expected + 1; }));
        ++expected;
        ASSERT_TRUE(readPending());
        faults.add({DeviceCall::ControlCompletion, kRead, winerr::NoSystemResources});
        EXPECT_TRUE(emitUntilLogged(c.line, expected)) << c.line;
        platform::clearDeviceFaults();
    }
}

TEST_F(WindowsClientDriverTrafficTest, ReceiveThreadEndsOnARefusedRequestOrEvent)
{
    struct Case {
        DeviceCall call;
        const char* line;
    };
    const Case cases[] = {
        {DeviceCall::ControlIssue,
         "Failed to send rxtxbuffer to driver, A device attached to the system is not functioning."},
        {DeviceCall::RequestCreate,
         "rxThread overlapped.hEvent failed, A device attached to the system is not functioning."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(startLink());
        size_t before = unhandled();
        ASSERT_TRUE(readPending());
        faults.add({c.call, c.call == DeviceCall::ControlIssue ? kRead : 0, winerr::GenFailure});
        size_t expected = before;
        ASSERT_TRUE(emitUntilLogged(c.line, expected)) << c.line;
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
        bool atIssue; // the failing write is known before anything behind it is issued
    } cases[] = {
        {DeviceCall::ControlIssue, "tx GetLastError() != ERROR_IO_PENDING, error A device attached", true},
        {DeviceCall::ControlCompletion, "tx GetOverlappedResult failed, A device attached", false},
        {DeviceCall::RequestCreate, "tx overlapped.hEvent CreateEvent failed,  A device attached", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(startTrackedLink());
        ASSERT_TRUE(readPending()) << "the receive thread waits, so only the transmit thread meets the fault";
        ASSERT_TRUE(findLinkThreads());
        ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
        faults.add({c.call, c.call == DeviceCall::RequestCreate ? 0 : kWrite, winerr::GenFailure});
        queueCommand("LOST");
        queueCommand("AFTER");
        ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains(c.line); })) << c.line;
        EXPECT_TRUE(threadEnds(transmitThread)) << c.line;
        queueCommand("LATER");
        std::string journal = driverJournal();
        EXPECT_EQ(journal.find("LOST"), std::string::npos) << c.line;
        if (c.atIssue) {
            EXPECT_EQ(journal.find("AFTER"), std::string::npos) << c.line;
        }
        EXPECT_EQ(journal.find("LATER"), std::string::npos) << c.line;
        platform::clearDeviceFaults();
    }
}

TEST_F(WindowsClientDriverTrafficTest, ErrorOnOneOfSeveralWritesInFlightTakesItsBranch)
{
    auto queueBurst = [&](const std::string& prefix, int count) {
        std::vector<std::string> texts;
        for (int i = 1; i <= count; ++i) {
            texts.push_back(prefix + std::to_string(i));
            queueCommand(texts.back());
        }
        return texts;
    };

    ASSERT_TRUE(findLinkThreads());
    // No resources on the fifth completion: that write is issued again once
    // the writes in flight behind it have completed; each arrives once.
    holdTransmit();
    faults.add({DeviceCall::ControlCompletion, kWrite, winerr::NoSystemResources, 0, 5, 1});
    auto retried = queueBurst("RETRIED-", 12);
    queueCommand("MARK");
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        auto seen = journalMessages({52});
        return std::count(seen.begin(), seen.end(), commandNote(retried[4])) == 1 &&
            std::count(seen.begin(), seen.end(), commandNote("MARK")) == 1;
    }));
    EXPECT_TRUE(logs.contains("Warning tx (overlapped) resources exhausted"));
    auto seen = journalMessages({52});
    for (const auto& text : retried)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), commandNote(text)), 1) << text;
    auto position = [&](const std::string& text) {
        return std::find(seen.begin(), seen.end(), commandNote(text)) - seen.begin();
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(position(retried[i]), position(retried[4])) << retried[i];
    for (size_t i = 5; i < retried.size(); ++i)
        EXPECT_LT(position(retried[i]), position(retried[4])) << retried[i] << " was in flight behind it";
    EXPECT_LT(position("MARK"), position(retried[4]));

    // Any other error on the fifth completion ends the thread: the four
    // before it are delivered in order, the failed one never.
    holdTransmit();
    faults.add({DeviceCall::ControlCompletion, kWrite, winerr::GenFailure, 0, 5, 1});
    auto failed = queueBurst("FAILED-", 12);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains("tx GetOverlappedResult failed"); }));
    EXPECT_TRUE(threadEnds(transmitThread));
    queueCommand("LATER");
    seen = journalMessages({52});
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(std::count(seen.begin(), seen.end(), commandNote(failed[i])), 1) << failed[i];
        if (i > 0) {
            EXPECT_LT(position(failed[i - 1]), position(failed[i]));
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), commandNote(failed[4])), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), commandNote("LATER")), 0);
}

TEST_F(WindowsClientDriverTrafficTest, BurstOfWritesKeepsItsOrderAndItsBookkeeping)
{
    ASSERT_TRUE(bindReady(7, 1, 4));
    setAnswering(false); // the driver's enumerations stay unanswered: only the link's writes count
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    std::vector<std::string> expected;
    // Rounds of unbind and bind of one pair (or bind and unbind), with a
    // command after each: the burst's first write and its last disagree on
    // whether the pair is in use, and the last one must win.
    auto queueRounds = [&](bool bindFirst, const std::string& mark) {
        for (int round = 0; round < 10; ++round) {
            for (int step = 0; step < 2; ++step) {
                bool bind = (step == 0) == bindFirst;
                link->queueDriverMessage(bind ? bindAnswer(7) : ClientDriver::makeDeviceUnbindMsg(7), 1);
                expected.push_back(bind ? "39 connection=1 server-address=7" : "7 device dropped");
            }
            std::string text = mark + "-" + std::to_string(round);
            queueCommand(text);
            expected.push_back(commandNote(text));
        }
        queueCommand(mark);
        expected.push_back(commandNote(mark));
    };

    ASSERT_TRUE(findLinkThreads());
    holdTransmit();
    queueRounds(false, "BOUND");
    ASSERT_TRUE(driverShows("last-command \"BOUND\""));
    ASSERT_TRUE(transmitIdle());
    EXPECT_EQ(link->devicesInUseCount(), 1) << "the pair's last write was its bind";
    EXPECT_NE(deviceLine(4).find("connection=1 server-address=7"), std::string::npos);

    holdTransmit();
    queueRounds(true, "UNBOUND");
    ASSERT_TRUE(driverShows("last-command \"UNBOUND\""));
    ASSERT_TRUE(transmitIdle());
    EXPECT_EQ(link->devicesInUseCount(), 0) << "the pair's last write was its unbind";
    EXPECT_EQ(deviceLine(4), "");

    auto seen = journalMessages({7, 39, 52});
    seen.erase(std::remove(seen.begin(), seen.end(), commandNote("HOLD")), seen.end());
    // Every unbind meets the device that the bind before it made.
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowsClientDriverTrafficTest, PlainWritesLeftInFlightAreCompletedOnceTheQueueIsIdle)
{
    // The burst's last writes are still with the driver when the queue runs
    // empty; nothing more is queued, and still none stays in flight.
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) {
        texts.push_back("IDLE-" + std::to_string(i));
        queueCommand(texts.back());
    }
    ASSERT_TRUE(driverShows("last-command \"IDLE-12\""));
    EXPECT_TRUE(
        testing_support::pumpUntil([&] { return link->writesInFlightCount() == 0; }, testing_support::kWaitLimit))
        << link->writesInFlightCount() << " writes still in flight";
    auto seen = journalMessages({52});
    for (const auto& text : texts)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), commandNote(text)), 1) << text;
}

TEST_F(WindowsClientDriverTrafficTest, BindAndUnbindQueuedLastAreBookedOnceTheQueueIsDrained)
{
    // Plain completions may wait for half a minute here; the bookkeeping of
    // a bind or an unbind behind them must not.
    stopLink();
    newLink().setIdleCollectInterval(std::chrono::seconds(30));
    ASSERT_TRUE(started = link->start());
    const struct {
        bool bind;
        int expectedInUse;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i)
            queueCommand("BEFORE-" + std::to_string(i));
        link->queueDriverMessage(c.bind ? bindAnswer(7) : ClientDriver::makeDeviceUnbindMsg(7), 1);
        EXPECT_TRUE(testing_support::pumpUntil([&] { return link->devicesInUseCount() == c.expectedInUse; },
                                               testing_support::kWaitLimit))
            << (c.bind ? "bind" : "unbind");
        if (c.bind) {
            // The enumeration's answers go before the unbind.
            ASSERT_TRUE(testing_support::pumpUntil(
                [&] { return deviceLine(4).find("state=ready") != std::string::npos; }, std::chrono::seconds(5)));
        }
    }
}

TEST_F(WindowsClientDriverTrafficTest, ReleaseWaitsForAnUnbindThatIsRetried)
{
    ASSERT_TRUE(findLinkThreads());
    ASSERT_TRUE(bindReady(7, 1, 4));
    // The unbind of the closed connection's device comes back for lack of
    // resources and goes again half a second later.
    faults.add({DeviceCall::ControlCompletion, kWrite, winerr::NoSystemResources});
    ConnectionEvent closed;
    closed.connectionId = 1;
    closed.state = ConnectionEvent::StateClosed;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link->devicesInUseCount() == 0; }));
    // Queued behind the release: it may have address 4 only once the driver
    // has dropped the old device there, or the late unbind would drop it.
    link->queueDriverMessage(bindAnswer(9), 2);
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        std::string device = deviceLine(4);
        return device.find("connection=2 server-address=9") != std::string::npos &&
            device.find("state=ready") != std::string::npos;
    })) << driverStatus();
    ASSERT_TRUE(transmitIdle());
    EXPECT_TRUE(logs.contains("Warning tx (overlapped) resources exhausted"));
    EXPECT_NE(deviceLine(4).find("connection=2 server-address=9"), std::string::npos) << driverStatus();
    auto seen = journalMessages({7, 39});
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "7 device dropped");
    EXPECT_EQ(seen.back(), "39 connection=2 server-address=9");
}

} // namespace
