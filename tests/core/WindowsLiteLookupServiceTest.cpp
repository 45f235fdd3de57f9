// Multicast DNS lookup against the responder peer on loopback: the interface
// list is injected (127.0.0.2) and the queries go to the responder's own
// port, so that real sockets carry every query and answer without touching
// the machine's networks. The real enumeration, group join and multicast
// query run in MdnsNamespaceTest.
#include "core/discovery/WindowsLiteLookupService.h"

#include "contract/ConfigKeys.h"
#include "foundation/Language.h"
#include "payloads/LookupStateControlEvent.h"
#include "platform/InterfaceAddresses.h"
#include "platform/MulticastSocket.h"
#include "tests/core/MdnsTestPeers.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using mdns_test::HandOverRecorder;
using mdns_test::Responder;
using platform::InterfaceAddresses;
using testing_support::kWaitLimit;
using testing_support::LogCapture;
using testing_support::pumpPosted;
using testing_support::pumpUntil;

namespace {

// Takes the port in host order and converts it with htons, so callers pass the number from
// waitReady unchanged. The braces zero the rest of the structure, so no field is left undefined.
sockaddr_in loopbackPort(uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    return to;
}

// With the defaults the adapter is up and not a Teredo tunnel, so tests pass the flags only for an
// adapter that the lookup must skip.
platform::AdapterInfo adapter(const std::string& name, std::vector<platform::AdapterAddress> addresses, bool up = true,
                              bool teredo = false)
{
    platform::AdapterInfo info;
    info.name = name;
    info.operationalUp = up;
    info.teredoTunnel = teredo;
    info.ipv4 = std::move(addresses);
    return info;
}

// Holds what a lookup needs: a configuration, a recorder for hand-overs and the services under
// test. Members are destroyed in reverse order, so the services go before the recorder and the
// application they were built with.
class MdnsLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With auto-find off a new service stays stopped after construction, which leaves time to
        // set its query destination before start().
        application.configWriteBool(cfg::AutoFind, false);
        InterfaceAddresses::injectAdapters({adapter("test0", {InterfaceAddresses::makeAddress("127.0.0.2", 8)})});
    }
    void TearDown() override
    {
        // Each service is stopped, which joins its pass, before the injections are cleared below.
        // In the other order a running pass could meet the machine's real interfaces. The
        // injections are static and would otherwise carry over into the next test.
        for (auto& service : services) {
            service->stop();
            service->unbindEvents();
        }
        services.clear();
        InterfaceAddresses::clearInjection();
        platform::MulticastSocket::clearInjection();
    }

    // The fixture keeps ownership and the returned pointer is valid until TearDown. Further calls
    // may reallocate the vector, but that moves only the unique_ptrs, not the services. The name
    // is passed for both name parameters of the constructor.
    WindowsLiteLookupService* makeService(const wxString& name = "Bonjour", const wxString& type = "_zrusb._tcp")
    {
        services.push_back(std::make_unique<WindowsLiteLookupService>(&application, name, name, type));
        return services.back().get();
    }

    // A service pointed at a fresh responder and started.
    WindowsLiteLookupService* searchWith(Responder& responder, const wxString& name = "Bonjour",
                                         const wxString& type = "_zrusb._tcp")
    {
        // Port 0 means the responder never came up. The check is an EXPECT because an ASSERT needs
        // a function returning void, so the caller carries on and fails later in its own wait.
        uint16_t port = responder.waitReady();
        EXPECT_NE(port, 0) << "responder did not start";
        WindowsLiteLookupService* service = makeService(name, type);
        // Must come before start(), since the pass sends its query as soon as it runs.
        service->setQueryDestination(loopbackPort(port));
        service->start();
        return service;
    }

    // A pass hands over every answer it reads before it ends: once the
    // passes have ended and the posted events are delivered, the recorder
    // holds all they found.
    static bool waitForPassesEnded(const std::vector<WindowsLiteLookupService*>& passes)
    {
        // The result is kept so that the posted events are still delivered after a timeout. With
        // the operands of the return below swapped, a timeout would skip pumpPosted and leave
        // events undelivered.
        bool ended = pumpUntil(
            [&] {
                return std::none_of(passes.begin(), passes.end(),
                                    [](WindowsLiteLookupService* s) { return s->passInProgress(); });
            },
            kWaitLimit);
        // The last events may be posted just before a pass ends, so one more pump is needed after
        // the wait before the recorder is complete.
        return pumpPosted() && ended;
    }

    testing_support::TempDir dir;
    testing_support::CoreTestApplication application;
    HandOverRecorder recorder;
    std::vector<std::unique_ptr<WindowsLiteLookupService>> services;
};

// Runs a plain and a TLS lookup at once against separate responders, and checks that each service
// reports only its own server and that the service type decides the tls flag.
TEST_F(MdnsLookupTest, FullAnswerHandsOverOneTransportPerInstance)
{
    Responder plain(dir, {"--unicast", "127.0.0.1", "--server", "Office Hub,17625,192.168.1.50"});
    Responder tls(dir,
                  {"--unicast", "127.0.0.1", "--service", "_ssl_zrusb._tcp", "--server", "Lab Hub,17626,192.168.1.51"});
    WindowsLiteLookupService* bonjour = searchWith(plain);
    WindowsLiteLookupService* bonjourSsl = searchWith(tls, "Bonjour SSL", "_ssl_zrusb._tcp");
    ASSERT_TRUE(pumpUntil([&] { return recorder.found.size() >= 2; }, kWaitLimit));

    // The two answers arrive in no fixed order, so they are looked up by the service that reported
    // them. Two entries in the map also prove that both services answered, where two hand-overs
    // from one service would leave just one.
    std::map<const void*, HandOverRecorder::Found> byService;
    for (const auto& f : recorder.found)
        byService[f.service] = f;
    ASSERT_EQ(byService.size(), 2u);
    const auto& p = byService[bonjour];
    EXPECT_EQ(p.host, "192.168.1.50");
    EXPECT_EQ(p.port, 17625);
    EXPECT_FALSE(p.tls);
    EXPECT_EQ(p.name, "Office Hub");
    const auto& s = byService[bonjourSsl];
    EXPECT_EQ(s.host, "192.168.1.51");
    EXPECT_EQ(s.port, 17626);
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.name, "Lab Hub");
}

// Compares the raw datagrams the responder recorded. No hand-over is waited for, as only the sent
// bytes matter here.
TEST_F(MdnsLookupTest, QueryOnTheWireIsTheBrowseQuery)
{
    Responder plain(dir, {"--unicast", "127.0.0.1", "--variant", "silent"});
    Responder tls(dir, {"--unicast", "127.0.0.1", "--service", "_ssl_zrusb._tcp", "--variant", "silent"});
    searchWith(plain);
    searchWith(tls, "Bonjour SSL", "_ssl_zrusb._tcp");
    ASSERT_TRUE(pumpUntil([&] { return !plain.queries().empty() && !tls.queries().empty(); }, kWaitLimit));

    // The 33 bytes after the id: 10 bytes of flags and counts with one question, then the labels
    // _zrusb (1+6), _tcp (1+4) and local (1+5), the closing zero, type 12 (PTR) and class 1 with
    // its top bit set, which asks for a unicast reply.
    std::vector<uint8_t> expected = {0, 0,   0,   1,   0,   0, 0,   0,   0,   0,   6,   '_', 'z',  'r',  'u',  's', 'b',
                                     4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,   0x00, 0x0C, 0x80, 0x01};
    auto q = plain.queries().front();
    ASSERT_EQ(q.bytes.size(), 35u);
    // The first two bytes are skipped because the id differs from query to query.
    EXPECT_EQ(std::vector<uint8_t>(q.bytes.begin() + 2, q.bytes.end()), expected);
    // rfind with position 0 matches only at the start, so this is a prefix test. The port after
    // the colon is left out because it is not fixed.
    EXPECT_EQ(q.source.rfind("127.0.0.2:", 0), 0u) << "sent from the interface's address: " << q.source;

    auto t = tls.queries().front();
    // Only the first label differs: _ssl_zrusb has 10 characters against 6 for _zrusb, so the
    // query grows from 35 to 39 bytes. Its length byte sits at index 12, right after the 12-byte
    // header.
    ASSERT_EQ(t.bytes.size(), 39u);
    EXPECT_EQ(t.bytes[12], 10);
    EXPECT_EQ(std::vector<uint8_t>(t.bytes.end() - 4, t.bytes.end()), (std::vector<uint8_t>{0, 0x0C, 0x80, 0x01}));
}

// Feeds the parser incomplete and damaged answers and checks for each one whether it is dropped or
// still handed over with what could be read.
TEST_F(MdnsLookupTest, PartialAndMalformedAnswers)
{
    const std::string six = "fe80::21a:2bff:fe3c:4d5e";
    // transport tells whether exactly one hand-over is expected or none. When it is false, host
    // and name are not compared.
    struct Case {
        std::vector<std::string> args;
        bool transport;
        std::string host;
        std::string name;
    };
    // A server is given as name, port, IPv4 and optional IPv6, with a dash for no IPv4. The rows
    // fix these rules: IPv6 is used only when IPv4 is missing, even if the AAAA record comes
    // first; without a port record or an address nothing is handed over; a bad TXT record costs
    // the name but not the server; a long name is cut, here from 40 characters to 37.
    std::vector<Case> cases = {
        {{"--server", "Hub,17625,-," + six}, true, six, "Hub"},
        {{"--server", "Hub,17625,10.1.2.3," + six, "--variant", "aaaa-first"}, true, "10.1.2.3", "Hub"},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "no-srv"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "short-srv"}, false, "", ""},
        {{"--server", "Hub,17625,-"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "wrong-id"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "two-questions"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "bad-question"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "truncated"}, false, "", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "txt-overrun"}, true, "10.1.2.3", ""},
        {{"--server", "Hub,17625,10.1.2.3", "--variant", "pointer-loop"}, true, "10.1.2.3", "Hub"},
        {{"--server", "A Server Name Much Longer Than The Field,17625,10.1.2.3"},
         true,
         "10.1.2.3",
         "A Server Name Much Longer Than The Fi"},
    };
    // All cases run side by side: one responder and one service each.
    std::vector<std::unique_ptr<Responder>> responders;
    std::vector<WindowsLiteLookupService*> passes;
    // The recorder identifies a hand-over by its service pointer, and this map leads back to the
    // table row.
    std::map<const void*, size_t> caseOf;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> args = {"--unicast", "127.0.0.1"};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        responders.push_back(std::make_unique<Responder>(dir, args));
        passes.push_back(searchWith(*responders.back()));
        caseOf[passes.back()] = i;
    }
    // A case that expects nothing can be judged only once its pass is over; before that, an empty
    // result could just mean the answer is still on its way.
    ASSERT_TRUE(waitForPassesEnded(passes));

    // Counts instead of flags, so that a server handed over twice shows up as 2 and fails.
    std::vector<int> seen(cases.size(), 0);
    for (const auto& f : recorder.found) {
        // Checked before the lookup below, since operator[] would add an unknown service with
        // index 0 and blame the first case.
        ASSERT_TRUE(caseOf.count(f.service));
        size_t i = caseOf[f.service];
        ++seen[i];
        EXPECT_EQ(f.host, cases[i].host) << "case " << i;
        EXPECT_EQ(f.name, cases[i].name) << "case " << i;
        EXPECT_EQ(f.port, 17625) << "case " << i;
    }
    // A separate loop over the table is needed because the one above visits only the cases that
    // produced a hand-over and would miss a lost one.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen[i], cases[i].transport ? 1 : 0) << "case " << i << " " << cases[i].args.back();
}

TEST_F(MdnsLookupTest, SeveralServersAndAForeignDatagramBetweenThem)
{
    // Two answers waiting together are both read in one period; a foreign
    // datagram between them ends that period's reading, so the second answer
    // is read in the next one (three periods leave one after the first read).
    application.configWriteInt(cfg::BonjourResolverTimeout.path, 3, true);
    Responder two(dir, {"--unicast", "127.0.0.1", "--server", "One,1001,10.0.0.1", "--server", "Two,1002,10.0.0.2"});
    Responder split(dir,
                    {"--unicast", "127.0.0.1", "--variant", "foreign-between", "--server", "Three,1003,10.0.0.3",
                     "--server", "Four,1004,10.0.0.4"});
    searchWith(two);
    searchWith(split);
    ASSERT_TRUE(pumpUntil([&] { return recorder.found.size() >= 4; }, kWaitLimit));
    // Keyed by server name, as the two services interleave freely. Comparing the whole map catches
    // a missing server, an extra one and a wrong port together.
    std::map<std::string, int> ports;
    for (const auto& f : recorder.found)
        ports[f.name] = f.port;
    EXPECT_EQ(ports, (std::map<std::string, int>{{"One", 1001}, {"Two", 1002}, {"Three", 1003}, {"Four", 1004}}));
}

TEST_F(MdnsLookupTest, AnAnswerIsTakenByItsIdWhateverItsSource)
{
    // The interface is 127.0.0.2/32 and the answer comes from 127.0.0.1,
    // outside it: the query id decides, not the source's subnet.
    InterfaceAddresses::injectAdapters({adapter("test0", {InterfaceAddresses::makeAddress("127.0.0.2", 32)})});
    Responder responder(dir, {"--unicast", "127.0.0.1", "--server", "Far,17625,10.9.9.9"});
    WindowsLiteLookupService* service = searchWith(responder);
    ASSERT_TRUE(waitForPassesEnded({service}));
    ASSERT_EQ(recorder.found.size(), 1u);
    EXPECT_EQ(recorder.found[0].host, "10.9.9.9");
}

// Pins the narrowing of the configured value to 8 bits, where only the remainder modulo 256
// counts: 300 - 256 = 44, and 256 becomes 0, which means no listening at all.
TEST_F(MdnsLookupTest, ListeningPeriodsComeFromTheResolverTimeoutInEightBits)
{
    struct Case {
        long configured;
        uint8_t periods;
    } cases[] = {{2, 2}, {0, 0}, {300, 44}, {256, 0}, {7, 7}};
    for (const Case& c : cases) {
        application.configWriteInt(cfg::BonjourResolverTimeout.path, static_cast<int>(c.configured), true);
        // A new service is made after each write, so the value is already in place when its
        // constructor runs.
        EXPECT_EQ(makeService()->getListenPeriods(), c.periods) << c.configured;
    }
    // The last value written in the loop, 7, is still in the configuration and applies to further
    // services too.
    EXPECT_EQ(makeService()->getListenPeriods(), 7);
    EXPECT_TRUE(makeService()->isStopped()) << "auto-find off: not started";
}

TEST_F(MdnsLookupTest, ZeroPeriodsSendsTheQueryAndReadsNothing)
{
    application.configWriteInt(cfg::BonjourResolverTimeout.path, 0, true);
    Responder responder(dir, {"--unicast", "127.0.0.1", "--server", "Hub,17625,10.1.2.3"});
    WindowsLiteLookupService* service = searchWith(responder);
    // Waiting for the query first gives the empty result below its meaning: without it the test
    // would also pass if the service had sent nothing.
    ASSERT_TRUE(pumpUntil([&] { return !responder.queries().empty(); }, kWaitLimit));
    ASSERT_TRUE(waitForPassesEnded({service}));
    // The responder has a complete answer to offer, so an empty recorder shows that zero periods
    // means the socket is not read, not even once.
    EXPECT_TRUE(recorder.found.empty());
}

// Walks one service through its states in a single sequence. Each step relies on the state left by
// the one before, and the number of recorded queries tells how many passes really ran.
TEST_F(MdnsLookupTest, StartStopRefreshAndControlEvents)
{
    LogCapture log;
    // Thirty periods keep the first pass listening through all the steps up to the stop, so a stop
    // that merely waited for the pass to end would be noticed.
    application.configWriteInt(cfg::BonjourResolverTimeout.path, 30, true);
    Responder responder(dir, {"--unicast", "127.0.0.1", "--variant", "silent"});
    // The service is set up by hand because searchWith would start it, and the first check needs
    // it stopped.
    uint16_t port = responder.waitReady();
    ASSERT_NE(port, 0);
    WindowsLiteLookupService* service = makeService();
    service->setQueryDestination(loopbackPort(port));

    service->refresh();
    EXPECT_FALSE(service->passInProgress()) << "stopped: a refresh starts no pass";

    // The event carries a service name and a command: 0 starts, 1 stops and 2 refreshes. The
    // refresh further down is sent with an empty name.
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("Bonjour", 0));
    ASSERT_TRUE(pumpUntil([&] { return responder.queries().size() == 1; }, kWaitLimit));
    EXPECT_FALSE(service->isStopped());
    EXPECT_EQ(log.count("Auto-find (Bonjour) on"), 1u);
    service->start(); // already running: nothing
    EXPECT_EQ(log.count("Auto-find (Bonjour) on"), 1u);

    // Auto-find switched off: a refresh of a running service does nothing.
    service->refresh();

    // Auto-find on: a refresh while the 30-second pass listens lets it go on.
    application.configWriteBool(cfg::AutoFind, true);
    // The clock starts before the stop is posted. The 25-second limit lies below the 30-second
    // pass, yet leaves a slow machine plenty of room.
    auto before = std::chrono::steady_clock::now();
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("", 2));

    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("Bonjour", 1));
    ASSERT_TRUE(pumpUntil([&] { return service->isStopped(); }, kWaitLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 25s) << "stop ends a 30-second pass at once";
    EXPECT_EQ(log.count("Auto-find (Bonjour) stopped"), 1u);
    // A pass sends its query before the stop's join returns.
    ASSERT_TRUE(responder.drained());
    EXPECT_EQ(responder.queries().size(), 1u) << "neither refresh started a pass";
    // Stopping a stopped service must be harmless and must not log a second line.
    service->stop();
    EXPECT_EQ(log.count("Auto-find (Bonjour) stopped"), 1u);

    // A stopped service can be started again. The responder's list keeps growing, so the second
    // pass shows as a total of two queries.
    service->start();
    ASSERT_TRUE(pumpUntil([&] { return responder.queries().size() == 2; }, kWaitLimit));
    auto q = responder.queries();
    // The id is the first two bytes, high byte first: 0x12 and 0x34 would give 18 * 256 + 52 =
    // 4660.
    EXPECT_NE(q[0].bytes[0] * 256 + q[0].bytes[1], q[1].bytes[0] * 256 + q[1].bytes[1]) << "each query has its own id";
    service->stop();

    // Other names, other case and unknown commands reach nothing.
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("bonjour", 0));
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("Bonjour SSL", 0));
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent("Bonjour", 7));
    // Delivers the three events before the check. The service was stopped beforehand, so a start
    // accepted by mistake would show in isStopped().
    ASSERT_TRUE(pumpPosted());
    EXPECT_TRUE(service->isStopped());
}

TEST_F(MdnsLookupTest, RefreshesFasterThanThePassLetEachPassReadItsAnswers)
{
    // The connection manager refreshing every second, the default pass
    // listening for two: every pass must still reach its answers.
    Responder responder(dir, {"--unicast", "127.0.0.1", "--server", "Office Hub,17625,192.168.1.50"});
    // Started while auto-find is still off and switched on only afterwards. With auto-find on, the
    // constructor would start the service before its query destination was set.
    WindowsLiteLookupService* service = searchWith(responder);
    application.configWriteBool(cfg::AutoFind, true); // for the refreshes
    // A refresh at every turn of the wait, about one a millisecond, and at
    // least a few of them: a loaded machine may read the answer in the
    // pass's first look, before its first second.
    unsigned refreshes = 0;
    // The condition refreshes the service as a side effect on each turn, and the wait ends only
    // after an answer has arrived and at least 11 refreshes were made.
    ASSERT_TRUE(pumpUntil(
        [&] {
            service->refresh();
            ++refreshes;
            return !recorder.found.empty() && refreshes > 10;
        },
        kWaitLimit))
        << "every pass was cut before its answers were read";
    EXPECT_EQ(recorder.found[0].host, "192.168.1.50");
    // The answer is read at the latest a second into the first pass, which
    // lasts two: a second pass only if this thread stalled for a second in
    // between, never one per refresh.
    ASSERT_TRUE(responder.drained());
    EXPECT_LE(responder.queries().size(), 2u) << refreshes << " refreshes";
}

TEST_F(MdnsLookupTest, DefaultConfigurationStartsBothAtConstructionAndShowsTheLabelOnce)
{
    // No usable interface: the passes send nothing, yet the first one shows
    // and clears the tree label.
    InterfaceAddresses::injectAdapters({adapter("lo", {InterfaceAddresses::makeAddress("127.0.0.1", 8)}),
                                        adapter("teredo", {InterfaceAddresses::makeAddress("10.5.0.1", 8)}, true, true),
                                        adapter("eth9", {InterfaceAddresses::makeAddress("10.6.0.1", 8)}, false)});
    // The mark that the first search is done is static, so an earlier test in the same process may
    // already have set it, and then no label would appear.
    WindowsLiteLookupService::resetFirstSearchDone();
    LogCapture log;
    // Removes the value written in SetUp so that the built-in default applies, under which the
    // constructors below start the services themselves.
    application.configDeleteEntry(cfg::AutoFind);
    // No query destination can be set before the constructor starts the pass, so the interface
    // list without a usable entry is what keeps queries off the real network.
    WindowsLiteLookupService* bonjour = makeService("Bonjour", "_zrusb._tcp");
    WindowsLiteLookupService* bonjourSsl = makeService("Bonjour SSL", "_ssl_zrusb._tcp");
    EXPECT_TRUE(log.contains("Auto-find (Bonjour) on"));
    EXPECT_TRUE(log.contains("Auto-find (Bonjour SSL) on"));
    ASSERT_TRUE(waitForPassesEnded({bonjour, bonjourSsl}));
    // However the two first passes overlap, the label ends cleared, once.
    ASSERT_FALSE(recorder.labels.empty());
    EXPECT_TRUE(recorder.labels.back().empty());
    // Each service runs a pass, but only one of them may clear the label. A second empty entry
    // would mean that both took themselves for the first.
    EXPECT_EQ(std::count(recorder.labels.begin(), recorder.labels.end(), std::string()), 1);
    EXPECT_EQ(recorder.labels.front(), std::string(translate("PLEASE_WAIT_SEARCHING_HUBS").utf8_str()));
    EXPECT_FALSE(log.contains("mdns socket"));
    EXPECT_FALSE(log.contains("mDNS query"));

    // The count is taken after both passes have ended and their events were delivered, so any
    // growth comes from the refresh that follows.
    size_t labelsAfterFirst = recorder.labels.size();
    bonjour->refresh();
    ASSERT_TRUE(waitForPassesEnded({bonjour}));
    EXPECT_EQ(recorder.labels.size(), labelsAfterFirst) << "later passes leave the label alone";
}

TEST_F(MdnsLookupTest, SocketFailuresAreLoggedAndEndTheInterface)
{
    using Step = platform::MulticastSocket::Step;
    // Names the socket step to fail, the errno it fails with and the expected log line. Socket
    // errors appear as Winsock numbers, for instance EMFILE as 10024, while ENODEV keeps its own
    // 19. Failures up to the bind are logged as opening the socket, later ones as sending the
    // query.
    struct Case {
        Step step;
        int err;
        std::string line;
    } cases[] = {
        {Step::Open, EMFILE, "Error 10024 opening mdns socket, Too many open files"},
        {Step::Join, ENODEV, "Error 19 opening mdns socket, No such device"},
        {Step::Bind, EADDRNOTAVAIL, "Error 10049 opening mdns socket, Cannot assign requested address"},
        {Step::LocalAddress, ENOBUFS, "Error 10055 sending mDNS query, No buffer space available"},
        {Step::Send, ENETUNREACH, "Error 10051 sending mDNS query, Network is unreachable"},
    };
    Responder responder(dir, {"--unicast", "127.0.0.1", "--server", "Hub,17625,10.1.2.3"});
    uint16_t port = responder.waitReady();
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
        // wait.
        LogCapture log;
        // Removes the previous case's failure, so that only the step under test fails.
        platform::MulticastSocket::clearInjection();
        platform::MulticastSocket::injectFailure(c.step, c.err);
        WindowsLiteLookupService* service = makeService();
        service->setQueryDestination(loopbackPort(port));
        service->start();
        EXPECT_TRUE(pumpUntil([&] { return log.contains(c.line); }, kWaitLimit)) << c.line;
        // Joins the pass before the next round changes the static injection, which the pass might
        // otherwise still be using.
        service->stop();
    }
    ASSERT_TRUE(responder.drained());
    // In every case, including the failed send, the pass gives up on the interface before a query
    // reaches the responder.
    EXPECT_TRUE(responder.queries().empty());
    EXPECT_TRUE(recorder.found.empty());
}

// Calls the address selection directly, without a pass. It does not use the fixture, so it has to
// clear the injection and unbind the service itself.
TEST(MdnsInterfaceAddresses, UsableAddressesInOrderAtMostTheMaximum)
{
    testing_support::CoreTestApplication application;
    application.configWriteBool(cfg::AutoFind, false);
    WindowsLiteLookupService service(&application, "Bonjour", "Bonjour", "_zrusb._tcp");
    auto mk = [](const char* a) { return InterfaceAddresses::makeAddress(a, 24); };
    // Nine addresses on one adapter, so that the list exceeds the limit of eight.
    std::vector<platform::AdapterAddress> many;
    for (int i = 1; i <= 9; ++i)
        many.push_back(mk(("10.2.0." + std::to_string(i)).c_str()));
    InterfaceAddresses::injectAdapters({
        adapter("down0", {mk("10.0.0.1")}, false),
        adapter("teredo", {mk("10.0.0.2")}, true, true),
        adapter("eth0", {mk("127.0.0.1"), mk("127.0.0.3"), mk("10.1.0.1")}),
        adapter("eth1", many),
    });
    WindowsLiteLookupService::InterfaceAddressSlot slots[WindowsLiteLookupService::MaxInterfaces];
    ASSERT_EQ(service.getInterfaceAddresses(slots, 8), 8);
    std::vector<std::string> got;
    for (const auto& slot : slots) {
        // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its terminating zero.
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&slot.address)->sin_addr, text, sizeof(text));
        got.push_back(text);
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"127.0.0.3", "10.1.0.1", "10.2.0.1", "10.2.0.2", "10.2.0.3", "10.2.0.4",
                                        "10.2.0.5", "10.2.0.6"}));
    // The limit passed by the caller counts, not the size of the array.
    EXPECT_EQ(service.getInterfaceAddresses(slots, 1), 1);

    // A failed enumeration yields 0, the same as having no usable address, so the caller needs no
    // separate error path.
    InterfaceAddresses::injectFailure(ENOMEM);
    EXPECT_EQ(service.getInterfaceAddresses(slots, 8), 0);
    InterfaceAddresses::clearInjection();
    service.unbindEvents();
}

} // namespace
