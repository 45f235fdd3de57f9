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
#include "tests/support/ThreadWaits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Connects to the port and closes at once, again and again.
void connectAndClose(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::close(fd);
}

simserver::HubIdentity hostileIdentity()
{
    simserver::HubIdentity id;
    id.name = "Evil\x1b[2J\a\r\n  *--> Fake (simhub.9) ";
    id.hostname = "simhub";
    id.serial = "SIM-0001";
    return id;
}

// The service over the manual server list, with what each check reads.
class HostileServerTable : public ::testing::Test {
protected:
    void startService(const std::string& manualHubs, const std::string& extra = "")
    {
        folder.writeConfig("[General]\nAutoFind=0\n" + extra +
                           "[Transport]\nPingInterval=1\n[Settings]\nManualHubs=" + manualHubs + "\n");
        ASSERT_EQ(folder.createService().exitCode, 0);
        ProcessResult started = folder.startService();
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        const std::string status = folder.zrService({"status", "zrclient"}).out;
        const size_t at = status.find("pid=");
        ASSERT_NE(at, std::string::npos) << status;
        pid = std::stoi(status.substr(at + 4));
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
    // The pipe answers while `flooding` holds, and the memory is sampled.
    void answerWhile(const std::function<bool()>& flooding, long limitKiB)
    {
        int answers = 0;
        do {
            ProcessResult version = folder.zrui({"-t", "VERSION"});
            ASSERT_EQ(version.exitCode, 0) << version.out << version.err;
            ++answers;
            const long resident = residentKiB(pid);
            peakKiB = std::max(peakKiB, resident);
            if (!testing_support::kSanitized) {
                ASSERT_LT(resident, limitKiB);
            }
        } while (flooding());
        EXPECT_GT(answers, 0);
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
        std::printf("peak resident size %ld KiB, log grew by %zu lines\n", peakKiB, lineCount(log) - logLinesBefore);
    }

    ProgramFolder folder;
    std::unique_ptr<SimulatedHub> hub;
    int pid = 0;
    long peakKiB = 0;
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
    answerWhile([&] { return !sent; }, kResidentLimitKiB);
    announcer.join();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return list().find("simhub.20099") != std::string::npos; }));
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

TEST_F(HostileServerTable, AConnectLoopOnTheReverseListenerLetsTheServiceStop)
{
    const uint16_t reversePort = freePort();
    hub = std::make_unique<SimulatedHub>(hostileIdentity());
    startService("127.0.0.1:" + std::to_string(hub->server.port()),
                 "ReverseLookup=1\nReverseLookupPort=" + std::to_string(reversePort) + "\n");
    ASSERT_TRUE(testing_support::pumpUntil([&] { return list().find("simhub.2") != std::string::npos; }));
    logLinesBefore = lineCount(folder.log());
    std::atomic<bool> looping{true};
    std::atomic<size_t> connects{0};
    std::thread loop([&] {
        while (looping) {
            connectAndClose(reversePort);
            ++connects;
        }
    });
    answerWhile([&] { return connects < 400; }, kResidentLimitKiB);
    // The service is stopped while the loop still runs.
    ProcessResult stopped = folder.stopService();
    looping = false;
    loop.join();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    const std::string log = folder.log();
    EXPECT_LT(lineCount(log) - logLinesBefore, kLogLineLimit)
        << log.substr(log.size() - std::min<size_t>(log.size(), 6000));
}
