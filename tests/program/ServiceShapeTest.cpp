// The program in its service shape, started and stopped through the service
// registry, driven over the pipe by the program's own control switch.

#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"
#include "tests/support/ThreadWaits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

using namespace program_test;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kStartupLines = {
    "INFO  :Tamsel USB Share Client 5.1.3 starting (Compiled: ",
    "INFO  :Client OS is ",
    "INFO  :Using config at ",
    "INFO  :IPC available at ",
    "INFO  :Tamsel USB Share Client is running as a service",
};

bool pipeAnswers(const std::string& root)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = root + "/pipe/zrclient";
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Whether something listens on the port: binding it fails while it does.
bool portListening(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
    ::close(fd);
    return taken;
}

std::string hubConfig(uint16_t hubPort, uint16_t reversePort = 0)
{
    std::string text = "[General]\nAutoFind=0\n";
    if (reversePort)
        text += "ReverseLookup=1\nReverseLookupPort=" + std::to_string(reversePort) + "\n";
    return text + "[Settings]\nManualHubs=127.0.0.1:" + std::to_string(hubPort) + "\n";
}

} // namespace

TEST(ServiceShape, StartsWithItsLinesInOrderAndAnswersOnThePipe)
{
    ProgramFolder folder;
    ASSERT_EQ(folder.createService().exitCode, 0);
    ProcessResult started = folder.startService();
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("zrclient: RUNNING"), std::string::npos);

    // The engine starts on the worker once the service reports running.
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return folder.log().find(kStartupLines.back()) != std::string::npos; }));
    std::string log = folder.log();
    std::vector<size_t> at = positions(log, kStartupLines);
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << kStartupLines[i] << "\n" << log;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << kStartupLines[i];
        }
    }
    EXPECT_NE(log.find("Using config at " + folder.configFile()), std::string::npos);
    EXPECT_NE(log.find("IPC available at " + folder.file("platform") + "/"), std::string::npos) << log;
    // -e was stored before the discovery services started.
    EXPECT_NE(testing_support::readFileText(folder.configFile()).find("AutoFind=0"), std::string::npos);

    ProcessResult status = folder.zrService({"status", "zrclient"});
    EXPECT_NE(status.out.find("4 RUNNING controls=0x41 exit=0 checkpoint=0 waithint=0"), std::string::npos)
        << status.out;

    ProcessResult isService = folder.zrui({"-t", "IS SERVICE"});
    EXPECT_EQ(isService.out, "TRUE\n");
    EXPECT_EQ(isService.exitCode, 0);

    std::string redirect = folder.file("version.txt");
    ProcessResult version = folder.zrui({"-t", "VERSION", "-r", redirect});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "");
    EXPECT_EQ(testing_support::readFileText(redirect), "5.1.3\r\n");

    ProcessResult unknown = folder.zrui({"-t", "NOPE"});
    EXPECT_EQ(unknown.out, "ERROR: Unknown IPC request \"NOPE\"\n");
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST(ServiceShape, ControlsOfTheRegistryReachTheHandler)
{
    SimulatedHub hub;
    uint16_t reversePort = freePort();
    ProgramFolder folder;
    // A lookup refresh every second brings the closed connection back.
    std::string config = hubConfig(hub.server.port(), reversePort);
    config.insert(config.find("[Settings]"), "AutoRefreshLookupPeriod=1\n");
    folder.writeConfig(config);
    ASSERT_EQ(folder.createService().exitCode, 0);
    ASSERT_EQ(folder.startService().exitCode, 0);
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit));

    ProcessResult interrogate = folder.zrService({"control", "zrclient", "4"});
    EXPECT_EQ(interrogate.exitCode, 0);
    EXPECT_NE(interrogate.out.find("RUNNING"), std::string::npos);

    ProcessResult unknown = folder.zrService({"control", "zrclient", "200"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("error 120"), std::string::npos) << unknown.err;

    // A power event other than suspend changes nothing.
    EXPECT_EQ(folder.zrService({"control", "zrclient", "13", "7"}).exitCode, 0);
    // The handler has run when the control returns, and what it queues for
    // the main thread is handled before a later pipe request; a suspend
    // queues the connections' close in turn, handled before the request after
    // that. Once both are answered a close would have begun.
    for (int request = 0; request < 2; ++request)
        EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).out, "TRUE\n");
    EXPECT_FALSE(hub.server.peerClosed());

    // Suspend closes the server connections; the service, its pipe and the
    // discovery services stay, and the next refresh connects again.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return portListening(reversePort); }, testing_support::kWaitLimit));
    EXPECT_EQ(hub.server.sessionCount(), 1);
    EXPECT_EQ(folder.zrService({"control", "zrclient", "13", "4"}).exitCode, 0);
    // The refresh may have connected again before this looks: the first
    // session is the one that must have ended.
    EXPECT_TRUE(hub.server.waitForSessionClose(0, testing_support::kWaitLimit));
    EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).out, "TRUE\n");
    EXPECT_NE(folder.zrService({"status", "zrclient"}).out.find("RUNNING"), std::string::npos);
    EXPECT_TRUE(portListening(reversePort));
    EXPECT_TRUE(hub.server.waitForSessions(2, testing_support::kWaitLimit))
        << folder.log() << folder.zrui({"-t", "LIST"}).out << folder.zrui({"-t", "GET CLIENT STATE"}).out;
}

// The records of the connections' threads reach the service's log as they
// are written, ahead of what follows from them: the connection's own last
// line is in the file once the pipe shows the connection gone (its close is
// handled after the line was logged), also while requests keep arriving.
// With the lookup refresh off, nothing else would bring a held record out.
TEST(ServiceShape, ConnectionThreadsRecordsReachTheLogAsTheyAreWritten)
{
    SimulatedHub hub;
    ProgramFolder folder;
    std::string config = hubConfig(hub.server.port());
    config.insert(config.find("[Settings]"), "AutoRefreshLookupPeriod=0\n");
    folder.writeConfig(config);
    ASSERT_EQ(folder.createService().exitCode, 0);
    ASSERT_EQ(folder.startService().exitCode, 0);
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();
    const std::string row = ":" + std::to_string(hub.server.port()) + ")";
    const auto listed = [&] { return folder.zrui({"-t", "LIST"}).out.find(row) != std::string::npos; };
    ASSERT_TRUE(testing_support::pumpUntil(listed, testing_support::kWaitLimit)) << folder.log();

    // Requests keep the service's main loop busy with events while the
    // connection closes, as a polling service GUI does.
    std::atomic<bool> asking{true};
    std::thread asker([&] {
        while (asking)
            folder.zrui({"-t", "LIST"});
    });
    hub.server.closeGracefully();
    const bool gone = testing_support::pumpUntil([&] { return !listed(); }, testing_support::kWaitLimit);
    asking = false;
    asker.join();
    ASSERT_TRUE(gone) << folder.log();
    const std::string log = folder.log();
    EXPECT_NE(log.find("Connection 1 remotely disconnected gracefully (rx)"), std::string::npos) << log;
    EXPECT_NE(log.find("Automatic lookup refresh is off (period 0)"), std::string::npos) << log;
}

TEST(ServiceShape, StopClosesConnectionsAndDiscoveryBeforeThePipe)
{
    SimulatedHub hub;
    uint16_t reversePort = freePort();
    ProgramFolder folder;
    folder.writeConfig(hubConfig(hub.server.port(), reversePort));
    ASSERT_EQ(folder.createService().exitCode, 0);
    ASSERT_EQ(folder.startService().exitCode, 0);
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return portListening(reversePort); }, testing_support::kWaitLimit));
    std::string root = folder.file("platform");
    ASSERT_TRUE(pipeAnswers(root));

    // When each part was seen gone, watched from outside while the stop runs,
    // until all three are (or one generous limit has passed). Each round
    // looks at the last part to go first: a part gone before it is then seen
    // in the same round, however long the watcher was kept off the processor
    // between two looks. The connection is read off the kernel's socket, not
    // off the server's reader, which a loaded machine may wake late.
    Clock::time_point connectionGone{}, discoveryGone{}, pipeGone{};
    std::thread watcher([&] {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        auto unseen = [](Clock::time_point t) { return t == Clock::time_point{}; };
        while ((unseen(connectionGone) || unseen(discoveryGone) || unseen(pipeGone)) && Clock::now() < deadline) {
            auto now = Clock::now();
            if (unseen(pipeGone) && !pipeAnswers(root))
                pipeGone = now;
            if (unseen(discoveryGone) && !portListening(reversePort))
                discoveryGone = now;
            if (unseen(connectionGone) && hub.server.peerFinArrived())
                connectionGone = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ProcessResult stopped = folder.stopService();
    watcher.join();

    // The tool's own wait bounds the stop: STOPPED came within it.
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.out, "zrclient: STOP_PENDING\nzrclient: STOPPED\n");
    ASSERT_NE(connectionGone, Clock::time_point{});
    ASSERT_NE(discoveryGone, Clock::time_point{});
    ASSERT_NE(pipeGone, Clock::time_point{});
    // The shutdown thread asks the listeners to stop as it starts closing the
    // connections, so those two may end in either order; the pipe goes last.
    EXPECT_LE(connectionGone, pipeGone);
    EXPECT_LE(discoveryGone, pipeGone);

    ProcessResult after = folder.zrui({"-t", "IS SERVICE"});
    EXPECT_EQ(after.out, std::string(kNotRunning) + "\n");
    EXPECT_EQ(after.exitCode, 2);
    EXPECT_NE(folder.zrService({"status", "zrclient"}).out.find("1 STOPPED"), std::string::npos);
}

TEST(ServiceShape, SecondInstanceLogsTheRefusalAndEnds)
{
    ProgramFolder folder;
    // Another instance (the tray shape, headless here) holds the pipe.
    testing_support::BackgroundProcess first(
        {binaryPath("zrui"), "-e", "--config=" + folder.file("first.ini"), "--log=" + folder.file("first.log")},
        folder.env(), folder.file("first.out"));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrui({"-t", "IS SERVICE"}).out == "FALSE\n";
        },
        testing_support::kWaitLimit));
    // The log file's own thread writes the line: it may come after the pipe answers.
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return testing_support::readFileText(folder.file("first.log"))
                       .find("No display: running without windows") != std::string::npos;
        },
        testing_support::kWaitLimit));
    // Without a display the person is told once, on standard error.
    const std::string notice = "Tamsel USB Share Client: no display, running without windows\n";
    const std::string said = testing_support::readFileText(folder.file("first.out"));
    EXPECT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << said;

    ASSERT_EQ(folder.createService().exitCode, 0);
    // Running is reported before the engine starts; it then declines, and
    // the service goes from running straight to stopped.
    folder.startService();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrService({"status", "zrclient"}).out.find("1 STOPPED") != std::string::npos;
        },
        testing_support::kWaitLimit));
    // The status file is written before the list of states is appended to:
    // a status that says stopped may be read before the list says so.
    const std::string statesFile = folder.file("platform/services/zrclient/states");
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return testing_support::readFileText(statesFile).find("STOPPED") != std::string::npos; },
        testing_support::kWaitLimit));
    EXPECT_EQ(testing_support::readFileText(statesFile), "START_PENDING\nRUNNING\nSTOPPED\n");
    // The refusal comes before the engine's own log target exists: the
    // toolkit's default logging writes it to the process's error output.
    std::string output = testing_support::readFileText(folder.file("platform/services/zrclient/output"));
    EXPECT_NE(output.find("An instance of Tamsel USB Share Client service is already running!"), std::string::npos)
        << output;
    EXPECT_EQ(folder.log(), "");
    EXPECT_TRUE(first.running());
}

// A service whose pipe cannot be made (a file stands where its folder goes)
// says so and stops: it never runs unreachable.
TEST(ServiceShape, ServiceWhosePipeCannotBeMadeStops)
{
    ProgramFolder folder;
    const std::string root = folder.file("platform");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    {
        std::ofstream(root + "/pipe") << "not a folder";
    }
    ASSERT_EQ(folder.createService().exitCode, 0);
    folder.startService();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrService({"status", "zrclient"}).out.find("STOPPED") != std::string::npos;
        },
        testing_support::kWaitLimit));
    const std::string said =
        folder.log() + testing_support::readFileText(folder.file("platform/services/zrclient/output"));
    EXPECT_NE(said.find("Tamsel USB Share Client cannot be started"), std::string::npos) << said;
    EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).exitCode, 2);
}

TEST(ServiceShape, StartedByHandFailsAsTheDispatcherWould)
{
    ProgramFolder folder;
    ProcessResult byHand = folder.zrui({"-n", "--log=" + folder.logFile()});
    EXPECT_EQ(byHand.exitCode, 0);
    EXPECT_FALSE(byHand.timedOut);
    EXPECT_EQ(testing_support::readFileText(folder.systemLogFile()),
              "Tamsel USB Share Client USB Sharing: error: StartServiceCtrlDispatcher (run()) failed, error 1063\n");
    // The engine never started.
    EXPECT_EQ(folder.log(), "");
}

// The log file the service was given belongs to another account: it is
// refused, and the service says so once in the system log and goes on there.
TEST(ServiceShape, AServiceWhoseLogFileIsAnotherAccountsLogsInTheSystemLog)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another account needs root to make";
    ProgramFolder folder;
    {
        std::ofstream(folder.logFile()) << "";
    }
    ASSERT_EQ(::chown(folder.logFile().c_str(), 65534, 65534), 0);
    ASSERT_EQ(folder.createService().exitCode, 0);
    ProcessResult started = folder.startService();
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    const std::string refused = "The log file " + folder.logFile() + " cannot be opened (1)";
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
            std::string system = testing_support::readFileText(folder.systemLogFile());
            return system.find(refused) != std::string::npos &&
                system.find("Tamsel USB Share Client is running as a service") != std::string::npos;
        },
        testing_support::kWaitLimit))
        << testing_support::readFileText(folder.systemLogFile());
    EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).out, "TRUE\n");
    EXPECT_EQ(folder.stopService().exitCode, 0);
    std::string system = testing_support::readFileText(folder.systemLogFile());
    EXPECT_EQ(system.find(refused), system.rfind(refused)) << "said once";
    EXPECT_EQ(folder.log(), "") << "nothing written into the other account's file";
}
