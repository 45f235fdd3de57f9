// The socket layer's Windows Sockets codes on real sockets, the errno table,
// and the fault injector.

#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "platform/SocketLayer.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <future>

using namespace std::chrono_literals;
using platform::socketLayer;
namespace wsa = platform::wsa;

namespace {

// Several errno values share one code: EINTR and EBADF both become Interrupted, ECONNRESET and
// EPIPE both ConnectionReset. EAGAIN goes with ETIMEDOUT and not with WouldBlock, because a
// blocking receive whose SO_RCVTIMEO runs out fails with EAGAIN.
TEST(SocketErrors, ErrnoMapsOntoWinsockCodes)
{
    const std::pair<int, int> table[] = {
        {0, 0},
        {EINTR, wsa::Interrupted},
        {EBADF, wsa::Interrupted},
        {EAGAIN, wsa::TimedOut},
        {ETIMEDOUT, wsa::TimedOut},
        {ECONNRESET, wsa::ConnectionReset},
        {EPIPE, wsa::ConnectionReset},
        {ECONNREFUSED, wsa::ConnectionRefused},
        {EINPROGRESS, wsa::WouldBlock},
        {ENOBUFS, wsa::NoBufferSpace},
        {ENOTCONN, wsa::NotConnected},
        {ENETDOWN, wsa::NetworkDown},
    };
    for (const auto& [posix, winsock] : table)
        EXPECT_EQ(platform::winsockFromErrno(posix), winsock) << posix;
}

// A connected loopback pair: a listener, a client socket and the accepted one.
struct LoopbackPair {
    // The port is left at 0, so bind picks a free one and getsockname reads it back for the
    // client. One thread can do both ends, because the kernel completes the handshake into the
    // listen queue and connect returns before accept is called. Only the client end goes through
    // the layer.
    LoopbackPair()
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        client = socketLayer().open(AF_INET, SOCK_STREAM, 0);
        connected = socketLayer().connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~LoopbackPair()
    {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
    // Linger on with a time of zero makes close send a reset instead of an orderly end. The member
    // goes back to -1 so that the destructor does not close the same number twice.
    void resetServerSide()
    {
        linger off{1, 0};
        ::setsockopt(server, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::close(server);
        server = -1;
    }
    int client = -1;
    int server = -1;
    bool connected = false;
};

TEST(SocketLayer, ReceiveTimeOutIs10060)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.connected);
    // 0 s and 100,000 µs: the server end sends nothing, so the receive gives up after about 100 ms
    // with EAGAIN, which the table turns into TimedOut.
    timeval tv{0, 100 * 1000};
    ASSERT_EQ(::setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    char byte;
    EXPECT_EQ(socketLayer().recv(pair.client, &byte, 1, MSG_WAITALL), -1);
    EXPECT_EQ(platform::lastSocketError(), wsa::TimedOut);
}

TEST(SocketLayer, PeerResetIsConnectionResetForReceiveAndSendWithoutSigpipe)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.connected);
    pair.resetServerSide();
    // The reset has arrived once the client's end reports an error or a hang-up.
    ASSERT_TRUE(testing_support::waitUntil([&] {
        // A poll with timeout 0 only takes a sample; the waiting is left to waitUntil. POLLERR and
        // POLLHUP are reported without being asked for in events.
        pollfd end{pair.client, POLLIN, 0};
        return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
    }));
    char byte;
    // On Linux the receive takes the pending ECONNRESET, and the send that follows it finds EPIPE.
    // Keeping this order covers both errno values, which must come out as the same code.
    EXPECT_EQ(socketLayer().recv(pair.client, &byte, 1, 0), -1);
    EXPECT_EQ(platform::lastSocketError(), wsa::ConnectionReset);
    // The process survives: no SIGPIPE.
    EXPECT_EQ(socketLayer().send(pair.client, "x", 1, 0), -1);
    EXPECT_EQ(platform::lastSocketError(), wsa::ConnectionReset);
}

TEST(SocketLayer, ShutdownWakesABlockedReceive)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.connected);
    std::atomic<pid_t> receiver{0};
    auto pending = std::async(std::launch::async, [&] {
        receiver = testing_support::currentThreadId();
        char buffer[8];
        return socketLayer().recv(pair.client, buffer, sizeof buffer, MSG_WAITALL);
    });
    // The shutdown must wake a receive that already sleeps, not one that
    // finds the socket shut when it begins.
    ASSERT_TRUE(testing_support::waitUntil([&] { return receiver != 0; }));
    ASSERT_TRUE(testing_support::waitUntilBlockedIn(receiver, SYS_recvfrom));
    ASSERT_EQ(socketLayer().shutdown(pair.client), 0);
    ASSERT_EQ(pending.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    // The layer sees an orderly end; telling it from a peer's close is the
    // transport's business (it knows that it shut the socket down).
    EXPECT_EQ(pending.get(), 0);
}

TEST(SocketLayer, RefusedNonBlockingConnectReportsItsPendingError)
{
    auto& layer = socketLayer();
    // Binding to port 0 and closing again, without ever listening, yields a loopback port number
    // at which a connect is refused.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(probe);

    int fd = layer.open(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(layer.setBlocking(fd, false), 0);
    int result = layer.connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_EQ(result, -1);
    int code = platform::lastSocketError();
    // The refusal may come from connect itself or only later. With WouldBlock, the socket turns
    // writable once the attempt has ended, and pendingError replaces code with the outcome, so
    // both ways meet in the same check below.
    if (code == wsa::WouldBlock) {
        ASSERT_EQ(layer.waitWritable(fd, 2000), 1);
        ASSERT_EQ(layer.pendingError(fd, &code), 0);
    }
    EXPECT_EQ(code, wsa::ConnectionRefused);
    EXPECT_EQ(layer.close(fd), 0);
    EXPECT_EQ(layer.close(fd), -1);
    EXPECT_EQ(platform::lastSocketError(), wsa::Interrupted); // EBADF
}

TEST(SocketFaultInjector, FailsChosenCallsCountsThemAndRestoresTheLayer)
{
    platform::SocketLayer* before = &socketLayer();
    {
        platform::SocketFaultInjector faults;
        EXPECT_EQ(&socketLayer(), &faults);
        // With 1, 1 at the end the first open passes, the second fails with -1 and TooManySockets,
        // and the third passes again; calls() counts all three, the failed one included.
        faults.inject(platform::SocketOp::Open, -1, wsa::TooManySockets, 1, 1);
        int first = socketLayer().open(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(first, 0);
        EXPECT_EQ(socketLayer().open(AF_INET, SOCK_STREAM, 0), -1);
        EXPECT_EQ(platform::lastSocketError(), wsa::TooManySockets);
        int third = socketLayer().open(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(third, 0);
        EXPECT_EQ(faults.calls(platform::SocketOp::Open), 3);
        // Here the injected result is 0: the call itself succeeds and the code arrives through its
        // out parameter, not through lastSocketError.
        faults.inject(platform::SocketOp::PendingError, 0, wsa::ConnectionRefused);
        int pending = 0;
        EXPECT_EQ(socketLayer().pendingError(first, &pending), 0);
        EXPECT_EQ(pending, wsa::ConnectionRefused);
        socketLayer().close(first);
        socketLayer().close(third);
    }
    EXPECT_EQ(&socketLayer(), before);
}

} // namespace
