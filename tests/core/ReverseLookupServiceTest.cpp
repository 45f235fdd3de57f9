// The reverse listeners against the simulated server dialling in (plain and
// over TLS through its relay): the client logs in on the accepted socket,
// through the connection manager too; the listeners' set-up, accept and
// stop behaviour, their log lines, the host text handed on, and a listener
// that ends on its own being opened again by the next start or refresh.
#include "TlsTestFixture.h"

#include "contract/EventBindings.h"
#include "core/session/ConnectionManager.h"
#include "core/discovery/ReverseLookupService.h"
#include "core/discovery/SSLReverseLookupService.h"
#include "core/transport/SslPasswordRequest.h"
#include "payloads/LookupStateChangePayload.h"
#include "platform/ListenFaultInjector.h"
#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tls_test {

namespace {

using Clock = std::chrono::steady_clock;

// The transports the listeners hand over (event 12); each becomes a
// Connection, as the connection manager would make it.
class Handover {
public:
    struct Found {
        wxString name;
        wxString host;
        int port;
        bool ssl;
        bool connected;
    };

    Handover(ts::CoreTestApplication* application, bool makeConnections)
        : application(application), makeConnections(makeConnections),
          bindings(this, {onEvent<EVT_ID_LOOKUP_STATE_CHANGED>(&Handover::onFound)})
    { }
    ~Handover()
    {
        bindings.reset();
        connections.clear();
    }

    std::vector<Found> found;
    std::vector<std::unique_ptr<Connection>> connections;

private:
    void onFound(LookupStateChangePayload payload)
    {
        std::unique_ptr<Transport> transport = payload.takeTransport();
        if (!transport)
            return;
        // A server connects in on the user's word: one the user chose.
        EXPECT_TRUE(payload.chosenByUser) << payload.name;
        found.push_back(
            {payload.name, transport->getHost(), transport->getPort(), transport->isSSL(), !transport->isClosed()});
        if (makeConnections) {
            uint16_t id = static_cast<uint16_t>(TlsFixture::FirstId + connections.size());
            connections.push_back(std::make_unique<Connection>(transport.release(), application, payload.name, id,
                                                               &application->clientDriver));
        }
    }

    ts::CoreTestApplication* application;
    bool makeConnections;
    EventBindings bindings;
};

bool ipv6Available()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Whether a listener may take the port on every address, as the services
// listen (dual-stack where asked; IPv4 alone on a machine without IPv6).
bool freeOnEveryAddress(uint16_t port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool free = false;
    if (fd >= 0) {
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else if ((fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    return free;
}

// The services listen on a port the test names, and the port must still be
// free when they open it. One from below the system's range for outgoing
// connections cannot be taken in between by some process's connect (runs
// of the suite side by side make many); one from that range could.
uint16_t listenablePort()
{
    static uint16_t next = static_cast<uint16_t>(20000 + (::getpid() % 1000) * 12);
    for (int tried = 0; tried < 2000; ++tried) {
        uint16_t port = next;
        next = next >= 32000 ? 20000 : static_cast<uint16_t>(next + 1);
        if (freeOnEveryAddress(port))
            return port;
    }
    return 0;
}

} // namespace

class ReverseLookupTest : public TlsFixture {
protected:
    void SetUp() override
    {
        TlsFixture::SetUp();
        port = listenablePort();
        ASSERT_NE(port, 0);
        application->configWriteInt(cfg::ReverseLookupPort.path, port, true);
        application->configWriteInt(cfg::SSLReverseLookupPort.path, port, true);
    }

    void TearDown() override
    {
        handover.reset();
        plainService.reset();
        sslService.reset();
        TlsFixture::TearDown();
    }

    void startPlain()
    {
        application->configWriteBool(cfg::ReverseLookup.path, true);
        plainService = std::make_unique<ReverseLookupService>(application.get());
    }

    void startSsl()
    {
        application->configWriteBool(cfg::SSLReverseLookup.path, true);
        sslService = std::make_unique<SSLReverseLookupService>(application.get());
    }

    void watch(bool makeConnections = true)
    {
        handover = std::make_unique<Handover>(application.get(), makeConnections);
    }

    bool waitForLog(ts::LogCapture& log, const std::string& fragment,
                    std::chrono::milliseconds timeout = ts::kWaitLimit)
    {
        return ts::pumpUntil([&] { return log.contains(fragment); }, timeout);
    }

    std::string listeningLine(const char* service)
    {
        return std::string(service) + " listening on port " + std::to_string(port) + " ";
    }

    uint16_t port = 0;
    std::unique_ptr<Handover> handover;
    std::unique_ptr<ReverseLookupService> plainService;
    std::unique_ptr<SSLReverseLookupService> sslService;
};

// --- Logging in through the listeners -----------------------------------------

TEST_F(ReverseLookupTest, DefaultConfigurationLeavesBothListenersStopped)
{
    ts::LogCapture log;
    ReverseLookupService plain(application.get());
    SSLReverseLookupService secure(application.get());
    EXPECT_TRUE(plain.isStopped());
    EXPECT_TRUE(secure.isStopped());
    EXPECT_EQ(plain.getName(), "Reverse");
    EXPECT_EQ(plain.getDescription(), "Reverse Lookup");
    EXPECT_EQ(secure.getName(), "SSLReverse");
    EXPECT_EQ(secure.getDescription(), "SSL Reverse Lookup");
    EXPECT_FALSE(log.contains("listening on port"));
}

TEST_F(ReverseLookupTest, ServerDiallingThePlainPortIsLoggedInThroughTheConnectionManager)
{
    application->configWriteBool(cfg::AutoFind, false);
    application->configWriteBool(cfg::ReverseLookup.path, true);
    ts::LogCapture log;
    auto manager = std::make_unique<ConnectionManager>(application.get(), &application->clientDriver);
    application->connectionManager = manager.get();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService")));

    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->has(1, 3); }, ts::kWaitLimit));
    EXPECT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit));
    const ConnectionEvent* e = recorder->last(1);
    EXPECT_EQ(e->host, "127.0.0.1");
    EXPECT_NE(e->port, port); // the server's own source port

    application->connectionManager = nullptr;
    manager.reset();
}

TEST_F(ReverseLookupTest, ServerDiallingTheTlsPortCompletesTheHandshakeAndIsLoggedIn)
{
    application->configWriteBool(cfg::AutoFind, false);
    application->configWriteBool(cfg::SSLReverseLookup.path, true);
    ts::LogCapture log;
    auto manager = std::make_unique<ConnectionManager>(application.get(), &application->clientDriver);
    application->connectionManager = manager.get();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));

    serveTls();
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(relay->waitForLinks(1, ts::kWaitLimit));
    EXPECT_TRUE(relay->links()[0].handshakeDone);
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->has(1, 3); }, ts::kWaitLimit));
    auto connection = manager->findConnection(1);
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(connection->getSSLPeerInfo().find("simhub.local"), wxString::npos);
    EXPECT_EQ(connection->getPeerAddressString(), "127.0.0.1");

    application->connectionManager = nullptr;
    connection.reset();
    manager.reset();
}

TEST_F(ReverseLookupTest, AcceptedSocketBecomesAConnectedTransportNamedByThePeer)
{
    watch(false);
    ts::LogCapture log;
    startPlain();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService")));
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(ts::pumpUntil([&] { return handover->found.size() == 2; }, ts::kWaitLimit));
    for (const Handover::Found& f : handover->found) {
        EXPECT_EQ(f.host, "127.0.0.1");
        EXPECT_EQ(f.name, "127.0.0.1");
        EXPECT_FALSE(f.ssl);
        EXPECT_TRUE(f.connected);
        EXPECT_NE(f.port, port);
    }
    // Each connection comes from a port of its own.
    EXPECT_NE(handover->found[0].port, handover->found[1].port);
}

TEST_F(ReverseLookupTest, PreferringIpv6ListensDualStackAndHandsIpv4PeersOnPlain)
{
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 on this machine";
    application->preferIpv6 = true;
    watch(false);
    ts::LogCapture log;
    startPlain();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService") + "(IPv6 dual-stack)"));
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(ts::pumpUntil([&] { return handover->found.size() == 1; }, ts::kWaitLimit));
    EXPECT_EQ(handover->found[0].host, "127.0.0.1");
    ASSERT_TRUE(relay->dial("::1", port));
    ASSERT_TRUE(ts::pumpUntil([&] { return handover->found.size() == 2; }, ts::kWaitLimit));
    EXPECT_EQ(handover->found[1].host, "::1");
}

TEST(ReverseLookupPeerHost, NumericHostIsUpperCaseAndIpv4PeersLoseTheMappedPrefix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"fe80::1a2b", "FE80::1A2B"},
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"2001:db8::ffff:1", "2001:DB8::FFFF:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReverseLookupService::peerHostText(c.first), c.second) << c.first;
}

TEST_F(ReverseLookupTest, FailedReverseHandshakeIsLoggedClosedAndHandsNothingOn)
{
    watch(true);
    ts::LogCapture log;
    startSsl();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    serveTls(true);
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(waitForLog(log, "Reverse SSL Error -0x", ts::kWaitLimit));
    EXPECT_TRUE(log.contains("during SSL handshake when connecting to 127.0.0.1:"));
    EXPECT_TRUE(relay->waitForAllEnded(ts::kWaitLimit)) << "the client closes the socket";
    // The failure is logged as the handshake ends: what it handed on, if
    // anything, is queued by now.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_TRUE(handover->found.empty()) << "a failed handshake is no connection";
    EXPECT_TRUE(recorder->events.empty());
}

namespace {

// A peer of the TLS listener that connects and then plays a server sending
// its hello one byte every few seconds, or nothing at all.
class SlowTlsPeer {
public:
    // From `source`, one of the loopback addresses.
    explicit SlowTlsPeer(uint16_t port, const char* source = "127.0.0.1")
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SlowTlsPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SlowTlsPeer(const SlowTlsPeer&) = delete;
    SlowTlsPeer& operator=(const SlowTlsPeer&) = delete;

    // The next byte of a handshake record header once `every` has passed.
    void trickle(std::chrono::milliseconds every)
    {
        static const uint8_t record[] = {0x16, 0x03, 0x03, 0x00, 0x40};
        if (Clock::now() - lastSent < every || sent >= sizeof record)
            return;
        if (::send(fd, &record[sent], 1, MSG_NOSIGNAL) == 1)
            ++sent;
        lastSent = Clock::now();
    }
    // The client has closed its end (what it sent first is read and dropped).
    bool closedByClient()
    {
        uint8_t buffer[4096];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                continue;
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    bool connected = false;

private:
    int fd = -1;
    size_t sent = 0;
    Clock::time_point lastSent = Clock::now();
};

} // namespace

TEST_F(ReverseLookupTest, SlowTlsPeerHoldsUpNoOtherAndIsCutAtTheHandshakeLimit)
{
    watch(false);
    ts::LogCapture log;
    startSsl();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    SlowTlsPeer slow(port);
    ASSERT_TRUE(slow.connected);
    auto started = Clock::now();
    ts::pumpUntil(
        [&] {
            slow.trickle(3s);
            return false;
        },
        500ms);

    serveTls();
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    EXPECT_TRUE(ts::pumpUntil(
        [&] {
            slow.trickle(3s);
            return handover->found.size() == 1;
        },
        ts::kWaitLimit))
        << "the second peer waits for the slow one";

    auto limit = std::chrono::milliseconds(ReverseLookupService::HandshakeLimitMs);
    ASSERT_TRUE(ts::pumpUntil(
        [&] {
            slow.trickle(3s);
            return slow.closedByClient();
        },
        limit + ts::kWaitLimit))
        << "a byte every three seconds keeps the handshake going";
    EXPECT_GE(Clock::now() - started, limit - 500ms);
    // The cut handshake is logged as it ends; a hand-over of that peer would
    // have been queued before it.
    EXPECT_TRUE(waitForLog(log, "Reverse SSL Error -0x"));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(handover->found.size(), 1u);
    EXPECT_TRUE(log.contains("Reverse SSL Error -0x"));
}

// One address that holds eight slow handshakes gets its share of the places
// and no more: a well-behaved peer from elsewhere is served. Once peers of
// many addresses hold every place, the next is closed at once.
TEST_F(ReverseLookupTest, PeersBeyondTheirShareOfHandshakesAreClosedAtOnce)
{
    watch(false);
    ts::LogCapture log;
    startSsl();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    constexpr size_t share = ReverseLookupService::MaxHandshakesPerAddress;
    std::vector<std::unique_ptr<SlowTlsPeer>> silent;
    for (size_t i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<SlowTlsPeer>(port, "127.0.0.2"));
        ASSERT_TRUE(silent.back()->connected);
    }
    EXPECT_TRUE(ts::pumpUntil(
        [&] {
            return std::all_of(silent.begin() + share, silent.end(), [](auto& peer) { return peer->closedByClient(); });
        },
        ts::kWaitLimit));
    EXPECT_TRUE(log.contains("SSLReverseLookupService: " + std::to_string(share) +
                             " TLS handshakes of 127.0.0.2 are in progress, its connection from port"));
    for (size_t i = 0; i < share; ++i)
        EXPECT_FALSE(silent[i]->closedByClient()) << i;

    serveTls();
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    EXPECT_TRUE(ts::pumpUntil([&] { return handover->found.size() == 1; }, ts::kWaitLimit))
        << "the good peer is served";

    std::vector<std::unique_ptr<SlowTlsPeer>> many;
    for (size_t i = share; i < ReverseLookupService::MaxHandshakesInProgress; ++i) {
        const std::string source = "127.0.1." + std::to_string(i);
        many.push_back(std::make_unique<SlowTlsPeer>(port, source.c_str()));
        ASSERT_TRUE(many.back()->connected);
    }
    SlowTlsPeer extra(port, "127.0.2.1");
    ASSERT_TRUE(extra.connected);
    EXPECT_TRUE(ts::pumpUntil([&] { return extra.closedByClient(); }, ts::kWaitLimit));
    EXPECT_TRUE(
        log.contains("SSLReverseLookupService: " + std::to_string(ReverseLookupService::MaxHandshakesInProgress) +
                     " TLS handshakes are in progress, the connection from 127.0.2.1:"));

    auto stopping = Clock::now();
    sslService->stop();
    EXPECT_LT(Clock::now() - stopping, 1500ms) << "a stop ends every handshake in progress";
    for (size_t i = 0; i < share; ++i)
        EXPECT_TRUE(silent[i]->closedByClient());
    for (auto& peer : many)
        EXPECT_TRUE(peer->closedByClient());
    EXPECT_EQ(handover->found.size(), 1u);
}

// --- Starting and stopping ------------------------------------------------------

TEST_F(ReverseLookupTest, StopReturnsWithinASecondAndStartTwiceRunsOneListener)
{
    ts::LogCapture log;
    startPlain();
    plainService->start();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService")));
    EXPECT_FALSE(plainService->isStopped());

    auto started = Clock::now();
    plainService->stop();
    EXPECT_LT(Clock::now() - started, 1300ms);
    EXPECT_TRUE(plainService->isStopped());
    EXPECT_EQ(log.count("listening on port"), 1u);
    EXPECT_EQ(log.count("ReverseLookupService stopped"), 1u);
    EXPECT_FALSE(log.contains("ended on its own"));
    EXPECT_FALSE(relay->dial("127.0.0.1", port));

    // A stopped listener is not opened by a refresh, only by a start.
    plainService->refresh();
    // A listener opened by mistake would log from its own thread, at no event
    // this test can wait for: a while passes, which can only pass falsely.
    ts::pumpFor(100ms);
    EXPECT_EQ(log.count("listening on port"), 1u);
    plainService->start();
    EXPECT_TRUE(ts::pumpUntil([&] { return log.count("listening on port") == 2; }, ts::kWaitLimit));
}

TEST_F(ReverseLookupTest, ListenerOnATakenPortEndsAndTheNextRefreshOpensItAgain)
{
    ts::LogCapture log;
    startPlain();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService")));
    startSsl();
    ASSERT_TRUE(waitForLog(log, "Failed to initialize the SSLReverseLookupService due to an error"));
    ASSERT_TRUE(ts::pumpUntil([&] { return sslService->isStopped(); }, ts::kWaitLimit));
    EXPECT_TRUE(log.contains("SSLReverseLookupService listener ended on its own"));
    EXPECT_FALSE(log.contains("SSLReverseLookupService listening"));

    // Three refresh periods try the port again and say nothing new.
    for (int period = 0; period < 3; ++period) {
        // The listener marks itself ended just after it marks itself stopped.
        ASSERT_TRUE(ts::pumpUntil(
            [&] {
                sslService->refresh();
                return !sslService->isStopped();
            },
            ts::kWaitLimit));
        ASSERT_TRUE(ts::pumpUntil([&] { return sslService->isStopped(); }, ts::kWaitLimit));
    }
    EXPECT_EQ(log.count("Failed to initialize the SSLReverseLookupService"), 1u);
    EXPECT_EQ(log.count("SSLReverseLookupService listener ended on its own"), 1u);

    plainService->stop();
    sslService->refresh();
    EXPECT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    EXPECT_FALSE(sslService->isStopped());
}

TEST_F(ReverseLookupTest, PortZeroFailsInTheResolver)
{
    application->configWriteInt(cfg::ReverseLookupPort.path, 0, true);
    ts::LogCapture log;
    startPlain();
    ASSERT_TRUE(waitForLog(log, "Failed to initialize the ReverseLookupService due to an error"));
    EXPECT_TRUE(log.contains("trying to getaddrinfo for reverse socket server"));
    EXPECT_TRUE(log.contains("Error '"));
}

struct FatalCase {
    const char* name;
    platform::ListenOp op;
    const char* line;
};

TEST_F(ReverseLookupTest, WaitOrAcceptFailureEndsTheListenerUntilTheNextStart)
{
    const FatalCase cases[] = {
        {"wait", platform::ListenOp::WaitReadable, "Error selecting server socket, error"},
        {"accept", platform::ListenOp::Accept, "Error 10050 for reverse socket accept"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ts::LogCapture log;
        {
            platform::ListenFaultInjector faults;
            if (c.op == platform::ListenOp::Accept)
                faults.inject(platform::ListenOp::WaitReadable, 1, 0);
            faults.inject(c.op, -1, platform::wsa::NetworkDown);
            startPlain();
            ASSERT_TRUE(waitForLog(log, c.line));
            ASSERT_TRUE(ts::pumpUntil([&] { return plainService->isStopped(); }, ts::kWaitLimit));
            EXPECT_TRUE(log.contains("ReverseLookupService stopped"));
            EXPECT_TRUE(log.contains("ReverseLookupService listener ended on its own"));
            plainService->stop(); // joins the finished thread before the layer goes
        }
        plainService->start();
        EXPECT_TRUE(ts::pumpUntil([&] { return log.count("listening on port") == 2; }, ts::kWaitLimit));
        EXPECT_TRUE(relay->dial("127.0.0.1", port));
        plainService.reset();
    }
}

TEST_F(ReverseLookupTest, PeerThatCannotBeNamedOrTunedIsDroppedAndTheListenerGoesOn)
{
    watch(false);
    ts::LogCapture log;
    platform::ListenFaultInjector listenFaults;
    platform::SocketFaultInjector socketFaults;
    // The first name look-up is the listener's own port.
    listenFaults.inject(platform::ListenOp::NameInfo, EAI_FAIL, 0, 1, 1);
    startPlain();
    ASSERT_TRUE(waitForLog(log, listeningLine("ReverseLookupService")));

    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(waitForLog(log, "getting bound port info"));
    socketFaults.inject(platform::SocketOp::SetNoDelay, -1, platform::wsa::InvalidArgument);
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(waitForLog(log, "Error 10022 setting TCP_NODELAY for client, "));
    EXPECT_TRUE(handover->found.empty());

    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    EXPECT_TRUE(ts::pumpUntil([&] { return handover->found.size() == 1; }, ts::kWaitLimit));
    EXPECT_FALSE(plainService->isStopped());
    plainService.reset();
}

TEST_F(ReverseLookupTest, StoppingTheTlsListenerDuringASilentPeersHandshakeReturnsPromptly)
{
    watch(false);
    ts::LogCapture log;
    startSsl();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The listener's hello has come: it is in the handshake, waiting for the peer.
    ASSERT_TRUE(bytesArrive(peer));

    auto started = Clock::now();
    sslService->stop();
    // A handshake that went on would end only at its 5-second read time-out;
    // a prompt stop within a read step of 250 ms.
    EXPECT_LT(Clock::now() - started, 3s);
    ::close(peer);
    EXPECT_TRUE(log.contains("Reverse SSL Error -0x"));
}

TEST_F(ReverseLookupTest, StoppingTheTlsListenerWhileItAsksForAKeyPasswordDoesNotHang)
{
    application->configWriteString(cfg::SSLClientCert.path, certificates->clientProtectedPem);
    passwords->hold = true;
    watch(false);
    ts::LogCapture log;
    startSsl();
    ASSERT_TRUE(waitForLog(log, listeningLine("SSLReverseLookupService")));
    serveTls();
    ASSERT_TRUE(relay->dial("127.0.0.1", port));
    ASSERT_TRUE(ts::pumpUntil([&] { return passwords->questions == 1; }, ts::kWaitLimit));

    auto started = Clock::now();
    sslService->stop();
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_TRUE(log.contains("The question for the client certificate key password to 127.0.0.1:"));
    EXPECT_TRUE(log.contains("Error, password required for certificate " + certificates->clientProtectedPem));
    PasswordRendezvous::cancel(passwords->held[0]);
    EXPECT_EQ(SslPasswordRequest::parkedCount(), 0u);
}

} // namespace tls_test
