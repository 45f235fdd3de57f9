// Connecting a TCP transport: host names, numeric addresses and MAC
// addresses through a fixture ARP table, the error texts, the time-out, Nagle
// off, accepted sockets, and the TLS path's connect.

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/transport/TCPTransport.h"
#include "platform/ArpTable.h"
#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "tests/peers/usbserver/SimServer.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using namespace std::chrono_literals;
using platform::SocketOp;
using testing_support::CoreTestApplication;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Lets the tests look at the socket a transport holds.
class OpenTransport : public TCPTransport {
public:
    using TCPTransport::TCPTransport;
    // Reads the protected handle as it is now; the failure test expects -1 here once a connect has
    // given up.
    int socketHandle() const { return socket.load(); }
};

// A port on which nothing listens (bound, never listening, then released).
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays 0 from the braces, so bind lets the kernel pick a free port, and getsockname
    // writes that number back into the same struct.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The order of the rows matters. Two complete rows share 02:fc:0a:0b:0c:0d, and the loopback one
// must stay first, or the connects would go to 10.2.2.2. Flags 0x0 mark an incomplete entry, which
// must not match. The last row has 0x6, the complete bit 0x2 plus another, so a lookup that
// compares flags with 0x2 for equality would miss it.
const char* arpFixture = "IP address       HW type     Flags       HW address            Mask     Device\n"
                         "10.9.9.9         0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                         "10.1.1.1         0x1         0x0         de:ad:be:ef:00:01     *        eth0\n"
                         "127.0.0.1        0x1         0x2         02:fc:0a:0b:0c:0d     *        eth0\n"
                         "10.2.2.2         0x1         0x2         02:fc:0a:0b:0c:0d     *        eth0\n"
                         "127.0.0.1        0x1         0x6         02:fc:0a:0b:0c:0e     *        eth0\n";

// Gives each test its own running server and an ARP table in a temporary directory, which the MAC
// lookups read in place of the system's.
class TCPTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The stream is a temporary that closes at the end of this statement, so the table is
        // fully on disk before the path is switched to it.
        std::ofstream(dir.file("arp")) << arpFixture;
        platform::ArpTable::setPathOverride(dir.file("arp"));
    }
    void TearDown() override
    {
        // Both settings are static and would outlast the fixture. Clearing them here also covers
        // tests that left early through an ASSERT.
        platform::ArpTable::clearPathOverride();
        platform::ArpTable::injectFailure(0);
    }

    // Only builds the transport; nothing is connected until the test calls connect(). The
    // transport is given the addresses of the fixture's application and owner, so it has to be
    // gone before the fixture is.
    std::unique_ptr<OpenTransport> make(const wxString& host, int port)
    {
        auto t = std::make_unique<OpenTransport>(-1, &application, host, port, false);
        t->setOwner(&owner);
        return t;
    }

    // Members are destroyed in reverse order, so the log capture, declared first, outlives the
    // server and the application.
    LogCapture log;
    TempDir dir;
    CoreTestApplication application;
    simserver::SimServer server;
    TransportOwner owner;
};

TEST_F(TCPTransportTest, ConnectsByAddressNameOrMacWithNagleOff)
{
    // The first MAC mixes upper and lower case against a lower-case table, so it connects only if
    // case is ignored. The second is found only through the row with flags 0x6.
    const char* hosts[] = {"127.0.0.1", "localhost", "02:FC:0a:0B:0c:0D", "02:fc:0a:0b:0c:0e"};
    int clients = 0;
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        auto t = make(host, server.port());
        EXPECT_TRUE(t->isClosed());
        ASSERT_EQ(t->connect(), "");
        // One server serves the whole loop, so the awaited session count is cumulative: 1 for the
        // first host, 4 for the last.
        ASSERT_TRUE(server.waitForSessions(++clients, testing_support::kWaitLimit));
        EXPECT_FALSE(t->isClosed());
        // Starts at 0 so that the 1 expected below can only come from getsockopt.
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(::getsockopt(t->socketHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_EQ(noDelay, 1);
        // The socket is blocking again: a whole message goes through.
        uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        // sendMsg hands the built frame back through its reference arguments, and the caller
        // releases it with free.
        ASSERT_TRUE(t->sendMsg(msg::makeHeaderOnly(MSG_PING), frame, frameSize));
        std::free(frame);
        ASSERT_TRUE(server.waitForMessage(MSG_PING, testing_support::kWaitLimit));
        t->shutdown();
        t->close();
    }
}

// A listener on the IPv6 loopback; port 0 when the machine has none.
class Ipv6LoopbackListener {
public:
    // Any step that fails returns with boundPort still 0, which is how the test learns to skip.
    // The || chain stops at the first failure, so bind and listen never run on an invalid
    // descriptor.
    Ipv6LoopbackListener()
    {
        fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        boundPort = ntohs(a.sin6_port);
    }
    ~Ipv6LoopbackListener()
    {
        // Tests the descriptor and not the port: after a failed bind or listen the port is 0, but
        // the socket is still open.
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Ipv6LoopbackListener(const Ipv6LoopbackListener&) = delete;
    Ipv6LoopbackListener& operator=(const Ipv6LoopbackListener&) = delete;
    int port() const { return boundPort; }

private:
    int fd = -1;
    int boundPort = 0;
};

TEST_F(TCPTransportTest, BracketedIpv6HostConnects)
{
    Ipv6LoopbackListener listener;
    if (listener.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    for (const char* host : {"[::1]", "::1"}) {
        SCOPED_TRACE(host);
        auto t = make(host, listener.port());
        // Nothing calls accept. The kernel completes the handshake from the listen backlog, and
        // the backlog of 4 has room for both spellings.
        EXPECT_EQ(t->connect(), "");
        EXPECT_FALSE(t->isClosed());
        t->close();
    }
    // Only a host both opened and closed by a bracket loses them.
    EXPECT_EQ(TCPTransport::lookupHost("[::1"), "[::1");
    EXPECT_EQ(TCPTransport::lookupHost("::1]"), "::1]");
    EXPECT_EQ(TCPTransport::lookupHost("[fe80::1]"), "fe80::1");
}

TEST_F(TCPTransportTest, MacAddressBecomesOneIpv4RecordWithThePort)
{
    // Host and port are placeholders, because resolveAddress takes both as arguments and connect()
    // is not called.
    auto t = make("x", 0);
    platform::AddressList list;
    bool fromArp = false;
    ASSERT_EQ(t->resolveAddress("02:FC:0A:0B:0C:0D", "4321", platform::AddressHints(), list, fromArp), 0);
    EXPECT_TRUE(fromArp);
    ASSERT_EQ(list.size(), 1u); // the first matching row wins
    const auto* in = reinterpret_cast<const sockaddr_in*>(&list[0].address);
    EXPECT_EQ(list[0].family, AF_INET);
    EXPECT_EQ(list[0].socketType, SOCK_STREAM);
    EXPECT_EQ(list[0].protocol, IPPROTO_TCP);
    EXPECT_EQ(list[0].addressLength, sizeof(sockaddr_in));
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(ntohs(in->sin_port), 4321);
    EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x7F000001u);

    // list and fromArp are reused on purpose: fromArp is still true here, so the call itself has
    // to set it to false for a numeric address.
    ASSERT_EQ(t->resolveAddress("127.0.0.1", "80", platform::AddressHints(), list, fromArp), 0);
    EXPECT_FALSE(fromArp);
}

TEST_F(TCPTransportTest, ConnectFailuresGiveTheirTexts)
{
    struct FailCase {
        const char* name;
        wxString host;
        bool refusedPort;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // injector of its own case.
        void (*arrange)(platform::SocketFaultInjector&);
        const char* expected; // %d: the port
    };
    auto none = [](platform::SocketFaultInjector&) {};
    const FailCase cases[] = {
        {"refused", "127.0.0.1", true, none, "Could not connect to 127.0.0.1:%d"},
        {"MAC without a row", "AA:BB:CC:DD:EE:FF", false, none,
         "Error 'MAC error' getaddrinfo failed for AA:BB:CC:DD:EE:FF:%d"},
        {"MAC shape, not hexadecimal", "zz:zz:zz:zz:zz:zz", false, none,
         "Error 'MAC error' getaddrinfo failed for zz:zz:zz:zz:zz:zz:%d"},
        {"MAC of an incomplete row", "de:ad:be:ef:00:01", false, none,
         "Error 'MAC error' getaddrinfo failed for de:ad:be:ef:00:01:%d"},
        {"zone in the host is doubled", "fe80::1%nosuchif", false, none,
         "getaddrinfo failed for fe80::1%%%%nosuchif:%d"},
        {"resolver failure", "server.example", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::Resolve, EAI_NONAME, 0); },
         "Error 'Name or service not known' getaddrinfo failed for server.example:%d"},
        {"socket cannot be opened", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::Open, -1, platform::wsa::TooManySockets); },
         "Could not connect to 127.0.0.1:%d"},
        {"Nagle cannot be switched off", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::SetNoDelay, -1, platform::wsa::InvalidArgument); },
         "Could not connect to 127.0.0.1:%d"},
        {"connect times out", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) {
             // The would-block result sends the transport into its wait for writability, and the
             // wait's result 0 means the time ran out with nothing ready.
             f.inject(SocketOp::Connect, -1, platform::wsa::WouldBlock);
             f.inject(SocketOp::WaitWritable, 0, 0);
         },
         "Could not connect to 127.0.0.1:%d"},
        {"pending error after the wait", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) {
             // Here the wait reports one ready socket, but the pending error says refused.
             // Writable alone does not mean connected, so the transport has to ask for the error
             // too.
             f.inject(SocketOp::Connect, -1, platform::wsa::WouldBlock);
             f.inject(SocketOp::WaitWritable, 1, 0);
             f.inject(SocketOp::PendingError, 0, platform::wsa::ConnectionRefused);
         },
         "Could not connect to 127.0.0.1:%d"},
    };
    // Drops whatever the set-up logged, so the check after the loop judges the failed connects
    // alone.
    log.clear();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Apart from the refused case, the port belongs to the live server, so the failure has to
        // come from the host or the injected fault.
        int port = c.refusedPort ? closedPort() : server.port();
        platform::SocketFaultInjector faults;
        c.arrange(faults);
        auto t = make(c.host, port);
        wxString text = t->connect();
        // The expected text is a format and may match anywhere in the message. Format halves the
        // percent signs: the four in the zone case become two, so the message must contain
        // fe80::1%%nosuchif.
        EXPECT_NE(text.Find(wxString::Format(c.expected, port)), wxNOT_FOUND) << text;
        EXPECT_TRUE(t->isClosed());
        // The tally below subtracts 1 in the case where opening fails, since that call is counted
        // but yields no socket to close.
        EXPECT_EQ(t->socketHandle(), -1);
        // A failed connect leaves no socket behind: every one opened was closed.
        EXPECT_EQ(faults.calls(SocketOp::Open) - (c.name == std::string("socket cannot be opened") ? 1 : 0),
                  faults.calls(SocketOp::Close));
    }
    // The live port was the target in most cases, so this also shows that a failure to switch
    // Nagle off ends the attempt without a session.
    EXPECT_EQ(server.sessionCount(), 0);
    // Failures are reported through the text connect() returns; it is up to the caller to log
    // them.
    EXPECT_TRUE(log.records().empty());
}

TEST_F(TCPTransportTest, MacLookupFailsWhenTheArpTableCannotBeRead)
{
    // A non-zero code selects the injected failure, with the good table still in place; 0 selects
    // a path that does not exist.
    const std::pair<const char*, int> cases[] = {{"injected", 232}, {"missing file", 0}};
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        if (code)
            platform::ArpTable::injectFailure(code);
        else
            platform::ArpTable::setPathOverride(dir.file("no-such-table"));
        auto t = make("02:fc:0a:0b:0c:0d", server.port());
        EXPECT_EQ(t->connect(),
                  wxString::Format("Error 'MAC error' getaddrinfo failed for 02:fc:0a:0b:0c:0d:%d", server.port()));
        // Cleared inside the loop so that the second case fails through the missing file and not
        // through the leftover injection.
        platform::ArpTable::injectFailure(0);
    }
}

TEST_F(TCPTransportTest, AcceptedSocketIsConnectedAndCarriesFrames)
{
    // A Unix socket pair stands in for an accepted connection: the transport takes ends[0] as
    // already open, and the test plays the peer on ends[1].
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    OpenTransport t(ends[0], &application, "peer", 17627, false);
    t.setOwner(&owner);
    EXPECT_FALSE(t.isClosed());
    simserver::SimMessage m(MSG_DEVICE_INFO, {1, 2, 3}, 42);
    std::vector<uint8_t> frame = simserver::FrameCodec::build(m.encode(), simserver::Compression::Never);
    // One thread does both sides, so the whole frame is written before the read; it is small
    // enough to fit the socket buffer.
    ASSERT_EQ(::write(ends[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    msg::Ptr got(t.readMsg());
    ASSERT_TRUE(got);
    // The vectors are equal only if encode() gives exactly 36 bytes, so a message of another size
    // needs this number changed as well.
    EXPECT_EQ(std::vector<uint8_t>(got.get(), got.get() + 36), m.encode());
    t.shutdown();
    t.close();
    ::close(ends[1]);
}

TEST_F(TCPTransportTest, TlsPathConnectTimeoutResults)
{
    struct TimeoutCase {
        const char* name;
        const char* host;
        bool refusedPort;
        void (*arrange)(platform::SocketFaultInjector&);
        // 0 for success, otherwise an mbedTLS error code or a bare -1. A wait that runs out gives
        // the connect error, a wait that fails gives -1, and an interrupted one must still end in
        // 0.
        int expected;
    };
    auto none = [](platform::SocketFaultInjector&) {};
    const TimeoutCase cases[] = {
        {"listening server", "127.0.0.1", false, none, 0},
        {"refused", "127.0.0.1", true, none, MBEDTLS_ERR_NET_CONNECT_FAILED},
        {"unknown host", "server.example", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::Resolve, EAI_NONAME, 0); },
         MBEDTLS_ERR_NET_UNKNOWN_HOST},
        {"time-out", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) {
             f.inject(SocketOp::Connect, -1, platform::wsa::WouldBlock);
             f.inject(SocketOp::WaitWritable, 0, 0);
         },
         MBEDTLS_ERR_NET_CONNECT_FAILED},
        {"interrupted wait is repeated", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::WaitWritable, -1, platform::wsa::Interrupted); }, 0},
        {"wait fails otherwise", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) {
             f.inject(SocketOp::Connect, -1, platform::wsa::WouldBlock);
             f.inject(SocketOp::WaitWritable, -1, platform::wsa::InvalidArgument);
         },
         -1},
        {"socket cannot be opened", "127.0.0.1", false,
         [](platform::SocketFaultInjector& f) { f.inject(SocketOp::Open, -1, platform::wsa::TooManySockets); },
         MBEDTLS_ERR_NET_SOCKET_FAILED},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SocketFaultInjector faults;
        c.arrange(faults);
        // The port 0 given here plays no part: connectTimeout gets host and port as arguments, the
        // port as text.
        auto t = make(c.host, 0);
        mbedtls_net_context context;
        // Sets fd to -1, the value the failing cases must still show after the call.
        mbedtls_net_init(&context);
        std::string port = std::to_string(c.refusedPort ? closedPort() : server.port());
        EXPECT_EQ(t->connectTimeout(&context, c.host, port.c_str(), MBEDTLS_NET_PROTO_TCP, 7000), c.expected);
        if (c.expected == 0) {
            EXPECT_GE(context.fd, 0);
        } else {
            EXPECT_EQ(context.fd, -1);
        }
        // On success the context holds the connected descriptor, and this closes it; with fd at -1
        // it does nothing.
        mbedtls_net_free(&context);
    }
}

} // namespace
