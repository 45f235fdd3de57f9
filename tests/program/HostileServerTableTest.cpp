// The real program in its service shape against servers that try to crash,
// freeze or flood it over loopback: thousands of notices, a notice and an
// error of megabytes, thousands of devices, a name full of control
// characters, four servers that never read, and a connect loop on the
// reverse listener. Each case checks what a person or a script would see:
// the pipe keeps answering during the flood, the resident memory stays
// bounded, the log grows by a bounded number of lines, LIST prints one line
// per device, the state document is well-formed XML (xmllint), and the
// service stops within its wait afterwards.

#include "tests/support/Sanitized.h"
#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"

#include "SimHostile.h"
#include "tests/support/MdnsLink.h"
#include "tests/support/ThreadWaits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace program_test;

namespace {

// Bounds a case must keep. The floods are many thousands of records each.
constexpr long kResidentLimitKiB = 150 * 1024;
constexpr long kFloodResidentLimitKiB = 100 * 1024;
constexpr size_t kLogLineLimit = 400;

// The lines of a LIST reply that name a device: two blanks, the
// automatic-use mark, an arrow.
size_t deviceLines(const std::string& listed)
{
    size_t count = 0;
    for (size_t at = 0; (at = listed.find('\n', at)) != std::string::npos; ++at) {
        const std::string start = listed.substr(at + 1, 7);
        count += start == "   --> " || start == "  *--> " ? 1 : 0;
    }
    return count;
}

size_t lineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Connects to the port and closes at once; true when the connection was
// made. A connect the listener's full queue leaves unanswered is given up
// after a few milliseconds, where the system would try again only after a
// second: the loop goes on at the pace the listener takes connections.
bool connectAndClose(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool made = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (!made && errno == EINPROGRESS) {
        pollfd writable{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        made =
            ::poll(&writable, 1, 20) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return made;
}

simserver::HubIdentity hubIdentity(const std::string& name)
{
    simserver::HubIdentity id;
    id.name = name;
    id.hostname = "simhub";
    id.serial = "SIM-0001";
    return id;
}

simserver::HubIdentity hostileIdentity()
{
    return hubIdentity("Evil\x1b[2J\a\r\n  *--> Fake (simhub.9) ");
}

// Whether the calling thread, and so every process it starts, is in the
// named network namespace.
bool insideNamespace(const std::string& name)
{
    struct stat own { };
    struct stat named { };
    return ::stat("/proc/thread-self/ns/net", &own) == 0 && ::stat(("/run/netns/" + name).c_str(), &named) == 0 &&
        own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// The service over the manual server list, with what each check reads.
class HostileServerTable : public ::testing::Test {
protected:
    // Automatic search only in a network namespace of the test's own.
    void startService(const std::string& manualHubs, const std::string& extra = "", bool autoFind = false)
    {
        folder.writeConfig(std::string("[General]\nAutoFind=") + (autoFind ? "1" : "0") + "\n" + extra +
                           "[Transport]\nPingInterval=1\n[Settings]\nManualHubs=" + manualHubs + "\n");
        ASSERT_EQ(folder.createService({}, autoFind).exitCode, 0);
        ProcessResult started = folder.startService();
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        const std::string status = folder.zrService({"status", "zrclient"}).out;
        const size_t at = status.find("pid=");
        ASSERT_NE(at, std::string::npos) << status;
        pid = std::stoi(status.substr(at + 4));
        // The service reports itself running before its engine has opened
        // the pipe; the watch of a flood starts once the pipe answers.
        ASSERT_TRUE(testing_support::pumpUntil([&] {
            return folder.zrui({"-t", "VERSION"}).exitCode == 0;
        })) << folder.log();
    }
    void startWithHub()
    {
        hub = std::make_unique<SimulatedHub>(hostileIdentity());
        startService("127.0.0.1:" + std::to_string(hub->server.port()));
        ASSERT_TRUE(hub->server.waitForClient(testing_support::kWaitLimit));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return list().find("simhub.2") != std::string::npos; }))
            << list() << folder.log();
        logLinesBefore = lineCount(folder.log());
    }

    std::string ask(const std::string& request) { return folder.zrui({"-t", request}).out; }
    std::string list() { return ask("LIST"); }
    // The pipe answers in time while `flooding` holds, and the memory is sampled.
    void answerWhile(const std::function<bool()>& flooding, long limitKiB)
    {
        watchPipe(folder, pid, flooding, limitKiB, figures);
    }
    // After a case: bounded log, one line per device, a document xmllint
    // accepts, and the service stops within its wait.
    void expectWholeAfterwards(size_t devices)
    {
        const std::string log = folder.log();
        EXPECT_LT(lineCount(log) - logLinesBefore, kLogLineLimit)
            << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
        const std::string listed = list();
        EXPECT_EQ(deviceLines(listed), devices) << listed;
        EXPECT_EQ(listed.find('\x1b'), std::string::npos);
        EXPECT_EQ(listed.find('\r'), std::string::npos);
        const std::string state = folder.file("state.xml");
        std::ofstream(state) << ask("GET CLIENT STATE");
        ProcessResult lint = testing_support::runProcess({"/usr/bin/xmllint", "--noout", state});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        ProcessResult stopped = folder.stopService();
        EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
        if (figures.answers > 0)
            figures.print();
        std::printf("log grew by %zu lines\n", lineCount(log) - logLinesBefore);
    }

    ProgramFolder folder;
    std::unique_ptr<SimulatedHub> hub;
    int pid = 0;
    PipeFigures figures;
    size_t logLinesBefore = 0;
};

} // namespace

TEST_F(HostileServerTable, ANameWithControlCharactersStaysOnItsLines)
{
    startWithHub();
    const std::string listed = list();
    EXPECT_NE(listed.find("Evil\\x1B[2J\\x07\\x0D\\x0A  *--> Fake (simhub.9)  (simhub:"), std::string::npos) << listed;
    expectWholeAfterwards(2);
}

TEST_F(HostileServerTable, TwentyThousandNoticesAreLoggedFolded)
{
    startWithHub();
    simserver::HostileFlood flood(hub->server, textNotice("Maintenance"), 20000);
    answerWhile([&] { return flood.sent() < 20000; }, kResidentLimitKiB);
    ASSERT_TRUE(flood.waitForSent(20000, testing_support::kWaitLimit));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return folder.log().find("Maintenance") != std::string::npos; }));
    expectWholeAfterwards(2);
}

TEST_F(HostileServerTable, ANoticeAndAnErrorOfMegabytes)
{
    startWithHub();
    const std::string huge(4u << 20, 'n');
    ASSERT_TRUE(hub->hub.sendTextNotice(huge));
    ASSERT_TRUE(hub->hub.sendServerError(huge));
    answerWhile([&] { return lineCount(folder.log()) < logLinesBefore + 2; }, kResidentLimitKiB);
    expectWholeAfterwards(2);
}

TEST_F(HostileServerTable, TwentyThousandDevicesAreListedOnePerLine)
{
    startWithHub();
    std::atomic<bool> sent{false};
    std::thread announcer([&] {
        announceDevices(hub->hub, 100, 20100);
        sent = true;
    });
    // Until the last device is listed: the pipe answers while the program
    // takes them in, not only while they are sent.
    watchPipe(
        folder, pid, [&] { return !sent || list().find("simhub.20099") == std::string::npos; }, kResidentLimitKiB,
        figures);
    announcer.join();
    // The two devices and the 20,000 more.
    expectWholeAfterwards(20002);
}

TEST_F(HostileServerTable, FourServersThatNeverReadStayWithinTheFloodBound)
{
    std::vector<std::unique_ptr<simserver::DeafServer>> deaf;
    std::string hubs;
    for (int i = 0; i < 4; ++i) {
        deaf.push_back(std::make_unique<simserver::DeafServer>());
        ASSERT_TRUE(deaf.back()->start());
        hubs += (hubs.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(deaf.back()->port());
    }
    startService(hubs);
    logLinesBefore = lineCount(folder.log());
    answerWhile(
        [&] {
            return !std::all_of(deaf.begin(), deaf.end(),
                                [](const std::unique_ptr<simserver::DeafServer>& d) { return d->clientGone(); });
        },
        kFloodResidentLimitKiB);
    for (const auto& d : deaf)
        EXPECT_GT(d->timeRequestsSent(), 1000u);
    expectWholeAfterwards(0);
    for (const auto& d : deaf)
        d->stop();
}

// A server found by multicast DNS, with nothing configured but the
// automatic search, in a network namespace of the test's own (the program
// never searches the machine's network): it is not one the user chose, so
// each of its 200,000 use requests is refused, and the refusals are folded
// in the log; then it floods 20,000 notices. The program, the service
// tool and the simulated server run in the client's namespace, the
// responder in the other; the server listens on the client's own address,
// which the responder announces.
TEST_F(HostileServerTable, AFoundServersFloodsOfUseRequestsAndNotices)
{
    mdns_test::NamespacePair net(1);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    ASSERT_TRUE(insideNamespace(net.clientNamespace()));
    const std::string address = mdns_test::NamespacePair::clientAddress(1);
    hub = std::make_unique<SimulatedHub>(hubIdentity("Found Hub"), address);
    testing_support::TempDir responderDir;
    mdns_test::Responder responder(responderDir,
                                   {"--multicast", "--service", "_zrusb._tcp", "--join",
                                    mdns_test::NamespacePair::responderAddress(1), "--server",
                                    "Found Hub," + std::to_string(hub->server.port()) + "," + address},
                                   net.responderNamespace());
    ASSERT_NE(responder.waitReady(), 0) << "the responder did not start in its namespace";
    startService("", "", true);
    ASSERT_TRUE(hub->server.waitForClient(testing_support::kWaitLimit)) << folder.log();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return list().find("simhub.2") != std::string::npos; }))
        << list() << folder.log();
    logLinesBefore = lineCount(folder.log());

    constexpr size_t kRequests = 200000;
    simserver::HostileFlood requests(hub->server, useDeviceRequest(1), kRequests);
    answerWhile([&] { return requests.sent() < kRequests; }, kFloodResidentLimitKiB);
    ASSERT_TRUE(requests.waitForSent(kRequests, testing_support::kWaitLimit));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return folder.log().find("refused: the server is not in the manual list") != std::string::npos; }));
    constexpr size_t kNotices = 20000;
    simserver::HostileFlood notices(hub->server, textNotice("Maintenance"), kNotices);
    answerWhile([&] { return notices.sent() < kNotices; }, kFloodResidentLimitKiB);
    ASSERT_TRUE(notices.waitForSent(kNotices, testing_support::kWaitLimit));
    EXPECT_EQ(list().find("In-use by you"), std::string::npos);
    expectWholeAfterwards(2);
    // The service gone, its log tells how many refusals it left out.
    EXPECT_NE(folder.log().find("more records from the same place in"), std::string::npos);
}

// The two reverse listeners, plain and TLS: a connect loop on either lets
// the service stop while it goes on. On the TLS one each connection starts
// the client's handshake at once, which the closed socket fails.
struct ReverseListener {
    const char* name;
    const char* onKey;
    const char* portKey;
};

class ReverseConnectLoop : public HostileServerTable, public ::testing::WithParamInterface<ReverseListener> { };

TEST_P(ReverseConnectLoop, LetsTheServiceStop)
{
    const ReverseListener listener = GetParam();
    const uint16_t reversePort = freePort();
    hub = std::make_unique<SimulatedHub>(hostileIdentity());
    startService("127.0.0.1:" + std::to_string(hub->server.port()),
                 std::string(listener.onKey) + "=1\n" + listener.portKey + "=" + std::to_string(reversePort) + "\n");
    ASSERT_TRUE(testing_support::pumpUntil([&] { return list().find("simhub.2") != std::string::npos; }));
    // The loop starts once the listener listens, not against a closed port.
    const std::string listening = "listening on port " + std::to_string(reversePort);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return folder.log().find(listening) != std::string::npos; }))
        << folder.log();
    logLinesBefore = lineCount(folder.log());
    std::atomic<bool> looping{true};
    std::atomic<size_t> connects{0};
    std::thread loop([&] {
        while (looping)
            connects += connectAndClose(reversePort) ? 1 : 0;
    });
    answerWhile([&] { return connects < 2000; }, kResidentLimitKiB);
    // The service is stopped while the loop still runs.
    ProcessResult stopped = folder.stopService();
    looping = false;
    loop.join();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    const std::string log = folder.log();
    EXPECT_LT(lineCount(log) - logLinesBefore, kLogLineLimit)
        << log.substr(log.size() - std::min<size_t>(log.size(), 6000));
    figures.print();
    std::printf("%zu connects, log grew by %zu lines\n", connects.load(), lineCount(log) - logLinesBefore);
}

INSTANTIATE_TEST_SUITE_P(BothListeners, ReverseConnectLoop,
                         ::testing::Values(ReverseListener{"Plain", "ReverseLookup", "ReverseLookupPort"},
                                           ReverseListener{"Tls", "SSLReverseLookup", "SSLReverseLookupPort"}),
                         [](const ::testing::TestParamInfo<ReverseListener>& info) { return info.param.name; });
