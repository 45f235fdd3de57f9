// The program started without arguments while a service answers the pipe:
// the service GUI as a process of its own, against the recording peer in
// the service's place and against the program in its service shape.

#include "tests/program/ProgramFixture.h"
#include "tests/servicegui/ServiceGUITestSupport.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <future>

using namespace program_test;
using service_gui_test::RecorderPeer;

namespace {

// The service GUI process, run to its end on a thread of its own.
std::future<ProcessResult> startServiceGUI(const ProgramFolder& folder)
{
    return std::async(std::launch::async, [&folder] {
        return testing_support::runProcess({binaryPath("zrui")}, folder.env(), std::chrono::seconds(30));
    });
}

bool recorded(const RecorderPeer& peer, const std::string& request)
{
    for (const auto& line : peer.requests())
        if (line == request)
            return true;
    return false;
}

} // namespace

// Between the program's own look at the pipe and the service GUI's first
// request, the service went away.
TEST(ServiceGUIProgram, ServiceGoneAtStartGivesTheWarning)
{
    ProgramFolder folder;
    RecorderPeer peer({"IS SERVICE\tTRUE\t1", "IS SERVICE\t<NOREPLY>"}, folder.file("platform"));
    ASSERT_TRUE(peer.ready);
    ProcessResult result = folder.zrui({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("The Tamsel USB Share Client service is not currently running.\n\nPlease "
                              "install/start the service first"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"IS SERVICE", "IS SERVICE"}));
}

TEST(ServiceGUIProgram, AnOlderServiceIsRefusedByItsVersion)
{
    ProgramFolder folder;
    RecorderPeer peer({"IS SERVICE\tTRUE", "VERSION\t3.9.6"}, folder.file("platform"));
    ASSERT_TRUE(peer.ready);
    ProcessResult result = folder.zrui({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("You need to upgrade your client/service to at least version 3.9.7 to use the "
                              "service GUI. The service is running 3.9.6"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"IS SERVICE", "IS SERVICE", "VERSION"}));
}

// While one service GUI runs, a second one ends at once without a request
// of its own; when the service stops answering, the first one ends with
// its notice and exit code 0.
TEST(ServiceGUIProgram, SecondInstanceEndsAtOnceAndLostServiceEndsTheFirst)
{
    ProgramFolder folder;
    RecorderPeer peer({"IS SERVICE\tTRUE", "VERSION\t5.1.3", "GET CLIENT STATE\t<state/>"}, folder.file("platform"));
    ASSERT_TRUE(peer.ready);
    std::future<ProcessResult> first = startServiceGUI(folder);
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return recorded(peer, "GET CLIENT STATE"); }, testing_support::kWaitLimit));

    peer.clearRecord();
    ProcessResult second = folder.zrui({});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "");
    std::vector<std::string> secondRequests = peer.requests();
    EXPECT_EQ(std::count(secondRequests.begin(), secondRequests.end(), "IS SERVICE"), 1);
    EXPECT_EQ(std::count(secondRequests.begin(), secondRequests.end(), "VERSION"), 0);

    peer.script({"GET CLIENT STATE\t<EXIT>"});
    ProcessResult ended = first.get();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_FALSE(ended.timedOut);
    EXPECT_NE(ended.err.find("Polling service failed (ERROR: "), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("Parsing polling xml failed"), std::string::npos) << ended.err;
}

// The end of the session (SIGHUP) ends the GUI at once with exit code 0.
TEST(ServiceGUIProgram, EndOfSessionEndsAtOnce)
{
    ProgramFolder folder;
    RecorderPeer peer({"IS SERVICE\tTRUE", "VERSION\t5.1.3", "GET CLIENT STATE\t<state/>"}, folder.file("platform"));
    ASSERT_TRUE(peer.ready);
    ::setenv("DISPLAY", "", 1);
    ::setenv("WAYLAND_DISPLAY", "", 1);
    pid_t gui = testing_support::spawnProcess({binaryPath("zrui")}, {}, -1, -1, -1);
    ASSERT_GT(gui, 0);
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return recorded(peer, "GET CLIENT STATE"); }, testing_support::kWaitLimit));
    ::kill(gui, SIGHUP);
    int status = 0;
    bool ended = testing_support::pumpUntil([&] { return ::waitpid(gui, &status, WNOHANG) == gui; },
                                            testing_support::kWaitLimit);
    if (!ended) {
        ::kill(gui, SIGKILL);
        ::waitpid(gui, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
