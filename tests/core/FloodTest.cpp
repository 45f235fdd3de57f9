// Servers that try to grow the client's memory: one that sends time requests
// and never reads, one that sends small LZ4 frames decoding to the largest
// messages for a device nobody bound, and one whose frame header claims a
// large body that never comes. The client's memory stays bounded (the peak
// resident size of the whole test process is printed and checked), the
// connection closes, and no buffer stays large after a large message.

#include "tests/core/HostileSessionFixture.h"
#include "tests/core/ThreadGate.h"

#include "core/driverlink/ClientDriver.h"
#include "core/session/ServerMessageBudget.h"
#include "core/wire/MessageTypes.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace hostile_test;

namespace {

constexpr long MemoryLimitKiB = 100 * 1024;

// Resident size of this process now, in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Pumps events until the predicate holds or the time is up, noting the
// largest resident size seen.
bool pumpWatchingMemory(const std::function<bool()>& done, std::chrono::milliseconds timeout, long* peakKiB)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        *peakKiB = std::max(*peakKiB, residentKiB());
        if (ts::pumpUntil(done, 20ms))
            return true;
    }
    return done();
}

// Bytes the allocator has handed out and not got back; without meaning
// under the sanitizers, which bring their own allocator.
size_t allocatedBytes()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool OwnAllocator = false;
#else
constexpr bool OwnAllocator = true;
#endif

// A loopback TCP socket as the kernel's table shows it.
struct SocketEntry {
    std::string local;
    std::string remote;
    unsigned long unacknowledged = 0; // sent, not yet taken by the peer's end
    unsigned long unread = 0;         // come, not yet read
    unsigned long inode = 0;
};

std::vector<SocketEntry> establishedSockets()
{
    std::vector<SocketEntry> entries;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, state, queues, timer, retransmits, uid, timeout;
        SocketEntry entry;
        if (!(fields >> slot >> entry.local >> entry.remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> entry.inode))
            continue;
        const auto colon = queues.find(':');
        if (state != "01" || colon == std::string::npos)
            continue;
        entry.unacknowledged = std::stoul(queues.substr(0, colon), nullptr, 16);
        entry.unread = std::stoul(queues.substr(colon + 1), nullptr, 16);
        entries.push_back(entry);
    }
    return entries;
}

// Whether a thread of this process sleeps receiving on the socket.
bool threadReceivesOn(unsigned long inode)
{
    const std::string name = "socket:[" + std::to_string(inode) + "]";
    for (pid_t thread : ts::threadIds()) {
        ts::BlockedCall call;
        if (!ts::sleepingInCall(thread, call) || call.number != SYS_recvfrom)
            continue;
        const std::string descriptor = "/proc/self/fd/" + std::to_string(call.arguments[0]);
        char target[64] = {};
        const ssize_t length = ::readlink(descriptor.c_str(), target, sizeof target - 1);
        if (length > 0 && name == std::string(target, static_cast<size_t>(length)))
            return true;
    }
    return false;
}

// Whether the client's end of its connection to the loopback server port
// has taken and read every byte the server sent and sleeps receiving more:
// whatever the client does with what it read is done.
bool clientReadEverything(uint16_t serverPort)
{
    char server[16];
    std::snprintf(server, sizeof server, "0100007F:%04X", serverPort);
    const std::vector<SocketEntry> entries = establishedSockets();
    for (const SocketEntry& client : entries) {
        if (client.remote != server)
            continue;
        const bool sent = std::any_of(entries.begin(), entries.end(), [&](const SocketEntry& end) {
            return end.local == server && end.remote == client.local && end.unacknowledged == 0;
        });
        return sent && client.unread == 0 && threadReceivesOn(client.inode);
    }
    return false;
}

class Flood : public testing::Test {
protected:
    Flood()
    {
        application.configWriteInt(cfg::PingInterval.path, 1, true);
        application.configWriteInt(cfg::PingTimeout.path, 3, true);
    }
    ~Flood() override { std::printf("peak resident size %ld KiB\n", peak); }
    ts::CoreTestApplication application;
    long peak = 0;
};

// Time requests from a server that reads nothing: the answers cannot go
// out, the connection closes within about the ping time-out, and the memory
// stays bounded meanwhile.
TEST_F(Flood, ServerThatNeverReadsIsClosed)
{
    simserver::DeafServer deaf;
    ASSERT_TRUE(deaf.start());
    auto* connection = new Connection(new TCPTransport(-1, &application, "127.0.0.1", deaf.port(), false), &application,
                                      "deaf", 6, &application.clientDriver);
    EXPECT_TRUE(pumpWatchingMemory([&] { return connection->getState() == Connection::StateClosed; }, 20s, &peak));
    EXPECT_GT(deaf.timeRequestsSent(), 1000u);
    if (OwnAllocator) { // the sanitizers keep freed memory in quarantine
        EXPECT_LT(peak, MemoryLimitKiB);
    }
    // The connection joins its closing thread as it goes; that thread's last
    // event is delivered then.
    delete connection;
    ts::pumpPosted();
    deaf.stop();
}

// Four servers that never read, at once: their send queues together stay
// within the one budget of all connections' queues (which counts what each
// 41-byte time reply's block takes, not its bytes), every connection
// closes, and what the queues took is given back.
TEST_F(Flood, FourServersThatNeverReadShareOneBudget)
{
    constexpr int kServers = 4;
    std::vector<std::unique_ptr<simserver::DeafServer>> servers;
    std::vector<Connection*> connections;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<simserver::DeafServer>());
        ASSERT_TRUE(servers.back()->start());
        connections.push_back(
            new Connection(new TCPTransport(-1, &application, "127.0.0.1", servers.back()->port(), false), &application,
                           "deaf", static_cast<uint16_t>(10 + i), &application.clientDriver));
    }
    ServerMessageBudget& budget = ServerMessageBudget::process();
    size_t mostHeld = 0;
    EXPECT_TRUE(pumpWatchingMemory(
        [&] {
            mostHeld = std::max(mostHeld, budget.held());
            return std::all_of(connections.begin(), connections.end(),
                               [](Connection* c) { return c->getState() == Connection::StateClosed; });
        },
        60s, &peak));
    EXPECT_LE(mostHeld, ServerMessageBudget::ProcessCap);
    // Four full queues of their own would be more than the budget.
    EXPECT_GT(kServers * Connection::SendQueueByteCap, ServerMessageBudget::ProcessCap);
    for (const auto& server : servers)
        EXPECT_GT(server->timeRequestsSent(), 1000u);
    if (OwnAllocator) {
        EXPECT_LT(peak, MemoryLimitKiB);
    }
    for (Connection* connection : connections)
        delete connection;
    ts::pumpPosted();
    EXPECT_EQ(budget.held(), 0u);
    for (const auto& server : servers)
        server->stop();
}

// Frames of a few kilobytes decoding to 9 MiB messages for address 0, while
// the driver takes nothing: the queues stop at their caps, the connection
// closes, and the memory stays bounded. (The device is bound: traffic for a
// device the driver does not have never reaches the queue, below.)
TEST_F(Flood, InflatingFramesForAnUnboundDeviceAreBounded)
{
    StuckLink link(&application);
    application.clientDriver.store(&link);
    HostileSession session(application);
    link.compressAddress(0, 5);
    ASSERT_TRUE(session.open());
    const uint32_t payload = simserver::kFrameLimit - static_cast<uint32_t>(simserver::kHeaderSize);
    simserver::HostileFlood flood(session.server, simserver::inflatingFrame(MSG_CTRL_ACK, 0, payload), 200);
    EXPECT_TRUE(pumpWatchingMemory([&] { return session.closed(); }, 30s, &peak));
    if (OwnAllocator) { // the sanitizers keep freed memory in quarantine
        EXPECT_LT(peak, MemoryLimitKiB);
    }
    // The client's end goes first: a flood blocked in a write ends with it.
    session.close();
    flood.stop();
    application.clientDriver.store(nullptr);
}

// A stuck link that also holds the protocol handler's thread in its first
// control answer until let go: whatever comes meanwhile waits in the
// handler's queue, or is dropped before it.
class HoldingLink : public StuckLink {
public:
    using StuckLink::StuckLink;
    void queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket, bool wake) override
    {
        if (msg::type(message) == MSG_CTRL_ACK)
            gate.pass();
        StuckLink::queueDriverTraffic(message, connectionId, ticket, wake);
    }
    bool holding() { return gate.hasEntered(1); }
    void release() { gate.release(); }

private:
    driver_test::ThreadGate gate;
};

// The same frames for a device the driver does not have are dropped as the
// connection reads them, while the protocol handler's thread is held: they
// cost neither the handler's cap (the twenty pass it) nor the driver's
// queue, and the memory stays bounded while they keep coming.
TEST_F(Flood, InflatingFramesForADeviceTheDriverLacksAreDroppedBeforeItsQueue)
{
    HoldingLink link(&application);
    application.clientDriver.store(&link);
    HostileSession session(application);
    ASSERT_NE(link.compressAddress(1, session.id), 0);
    ASSERT_TRUE(session.open());
    ts::LogCapture log;
    const uint32_t payload = simserver::kFrameLimit - static_cast<uint32_t>(simserver::kHeaderSize);
    ASSERT_TRUE(session.server.sendRaw(simserver::inflatingFrame(MSG_CTRL_ACK, 1, 64)));
    ASSERT_TRUE(ts::pumpUntil([&] { return link.holding(); }));
    simserver::HostileFlood flood(session.server, simserver::inflatingFrame(MSG_CTRL_ACK, 0, payload), 20);
    EXPECT_TRUE(pumpWatchingMemory(
        [&] {
            return log.count("Message 14 for device 0 of connection 5 dropped: the driver has no such device") == 20;
        },
        30s, &peak));
    EXPECT_FALSE(session.closed());
    link.release();
    // Only the held message, for the bound device, reaches the queue.
    EXPECT_TRUE(ts::pumpUntil([&] {
        std::unique_ptr<ClientDriver::TxItem> item = link.driverTxTryTake();
        return item && item->message && msg::address(item->message.get()) == 1u;
    }));
    EXPECT_EQ(link.driverTxTryTake(), nullptr);
    EXPECT_FALSE(session.closed());
    if (OwnAllocator) { // the sanitizers keep freed memory in quarantine
        EXPECT_LT(peak, MemoryLimitKiB);
    }
    session.close();
    flood.stop();
    application.clientDriver.store(nullptr);
}

// A header that claims a 9 MiB body which never comes costs no 9 MiB: the
// block grows with the bytes that have arrived.
TEST_F(Flood, ClaimedBodyIsNotAllocatedBeforeItArrives)
{
    if (!OwnAllocator)
        GTEST_SKIP() << "the allocator's counts are the sanitizer's";
    HostileSession session(application);
    ASSERT_TRUE(session.open());
    // The login's events are delivered: what they allocate is in the count before.
    ASSERT_TRUE(ts::pumpPosted());
    const size_t before = allocatedBytes();
    ASSERT_TRUE(session.server.sendRaw(simserver::truncatedPlainFrame(simserver::kFrameLimit, 1000)));
    ASSERT_TRUE(ts::waitUntil([&] { return clientReadEverything(session.server.port()); }));
    EXPECT_LT(allocatedBytes(), before + 1024 * 1024) << "the claimed body was allocated before it came";
    EXPECT_FALSE(session.closed());
}

} // namespace
