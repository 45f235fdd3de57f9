// Installing, restarting and removing the service with the program's own
// switches, and the service's life seen from the registry: the real program
// in second processes, the registry's stand-in tool to look at the record.

#include "tests/program/ProgramFixture.h"
#include "tests/support/LeftProcessGuard.h"

#include <fcntl.h>
#include <sys/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

using namespace program_test;

namespace {

const std::string kDisplay = "Tamsel USB Share Client USB Sharing";
const std::string kInstalled =
    kDisplay + " service installed and started successfully. Run the client again to control the service\n";

// Stops whatever service a test left running, also when it failed halfway.
struct ServiceCleanup {
    ProgramFolder& folder;
    ~ServiceCleanup() { folder.zrService({"stop", "zrclient", "--wait", "20"}); }
};

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string states(const ProgramFolder& folder)
{
    return testing_support::readFileText(folder.file("platform/services/zrclient/states"));
}

bool isService(const ProgramFolder& folder)
{
    return folder.zrui({"-t", "IS SERVICE"}).out == "TRUE\n";
}

// The service's process as the registry reports it; 0 when it says none.
pid_t servicePid(const ProgramFolder& folder)
{
    const std::string status = folder.zrService({"status", "zrclient"}).out;
    const size_t at = status.find("pid=");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(status.c_str() + at + 4));
}

bool recorded(const ProgramFolder& folder)
{
    return folder.zrService({"config", "zrclient"}).exitCode == 0;
}

// Whether a process holds the lock file (the stand-in of a named mutex, or
// the pipe's claim).
bool lockHeld(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The program opened by -w has become the service GUI: it holds the GUI's mark.
bool serviceGuiOpen(const ProgramFolder& folder)
{
    return lockHeld(folder.file("platform/locks/QXCLIENT_SERVICE_GUI_RUNNING.lock"));
}

// The processes of the test's platform root still running.
std::vector<std::string> running(const ProgramFolder& folder)
{
    std::vector<std::string> found;
    for (const testing_support::MarkedProcess& p : testing_support::markedProcesses())
        if (p.platformRoot == folder.file("platform"))
            found.push_back(p.commandLine);
    return found;
}

} // namespace

TEST(ServiceManagement, InstallRestartAndRemoveThroughTheSwitches)
{
    ProgramFolder folder;
    ServiceCleanup cleanup{folder};
    folder.writeConfig("[General]\nAutoFind=1\n[Marker]\nChosen=yes\n");
    std::string userLog = folder.file("user.log");

    ProcessResult install = folder.zrui({"-i", "-a", "-b", "-l", userLog, "-c", folder.configFile()});
    // The record: the program in its service shape with the install options
    // and the service's own log and configuration, one argument a word; the
    // install says where those are.
    std::string root = folder.file("platform");
    std::string ownLog = root + "/service/zrui.log";
    std::string ownConfig = root + "/service/zrui.ini";
    EXPECT_EQ(install.out,
              "The service's configuration is " + ownConfig + ", a copy of " + folder.configFile() +
                  "\nThe service logs to " + ownLog + ", not to " + userLog + "\n" + kInstalled)
        << install.err;
    EXPECT_EQ(install.exitCode, 0);
    std::string program = realPath(binaryPath("zrui"));
    ProcessResult config = folder.zrService({"config", "zrclient"});
    EXPECT_EQ(config.out,
              "display: " + kDisplay + "\nstart: 2\ncommand: \"" + program + "\" -n --admin -e --log=\"" + ownLog +
                  "\" --config=\"" + ownConfig + "\"\narg: " + program +
                  "\narg: -n\narg: --admin\narg: -e\narg: --log=" + ownLog + "\narg: --config=" + ownConfig + "\n");

    ASSERT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
    // The chosen settings were copied; the service writes its own copy only
    // (-e turned its automatic search off), and logs to its own file.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return testing_support::readFileText(ownLog).find("is running as a service") != std::string::npos; }));
    std::string copy = testing_support::readFileText(ownConfig);
    EXPECT_NE(copy.find("Chosen=yes"), std::string::npos) << copy;
    EXPECT_NE(copy.find("AutoFind=0"), std::string::npos) << copy;
    EXPECT_NE(testing_support::readFileText(folder.configFile()).find("AutoFind=1"), std::string::npos);
    EXPECT_EQ(testing_support::readFileText(userLog), "");
    struct stat info { };
    ASSERT_EQ(::stat(ownConfig.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 077, 0u);

    ProcessResult again = folder.zrui({"-i"});
    EXPECT_EQ(again.out, "Tamsel USB Share Client is already running as a service\n");
    EXPECT_EQ(again.exitCode, 0);

    const pid_t stopped = servicePid(folder);
    ProcessResult restart = folder.zrui({"-w"});
    EXPECT_EQ(restart.out, "");
    EXPECT_EQ(restart.exitCode, 0);
    // The stopped instance may still be on its way out: once it has ended,
    // the restarted one still reads running.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return testing_support::processEnded(stopped); }));
    EXPECT_EQ(states(folder), "START_PENDING\nRUNNING\nSTOP_PENDING\nSTOPPED\nSTART_PENDING\nRUNNING\n");
    EXPECT_NE(servicePid(folder), stopped);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
    // The restart opened the program again, which found the service: the
    // service GUI, which ends with the service below.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return serviceGuiOpen(folder); }, testing_support::kWaitLimit));

    ProcessResult remove = folder.zrui({"-u"});
    EXPECT_EQ(remove.out, "Successfully removed the " + kDisplay + " service\n");
    EXPECT_EQ(remove.exitCode, 0);
    EXPECT_FALSE(recorded(folder));
    ProcessResult status = folder.zrService({"status", "zrclient"});
    EXPECT_NE(status.err.find("error 1060"), std::string::npos) << status.err;
    EXPECT_TRUE(testing_support::pumpUntil([&] { return running(folder).empty(); }, testing_support::kWaitLimit))
        << testing::PrintToString(running(folder));
    ProcessResult gone = folder.zrui({"-t", "IS SERVICE"});
    EXPECT_EQ(gone.out, std::string(kNotRunning) + "\n");
}

// A restarted service reports itself running before its pipe is open: the
// restart opens the program again only once the service answers, or it would
// find no service and stay on as a tray instance. The pipe's claim is held
// here, so the new service cannot answer at all.
TEST(ServiceManagement, RestartOpensNothingWhileTheServiceDoesNotAnswer)
{
    ProgramFolder folder;
    ServiceCleanup cleanup{folder};
    ASSERT_EQ(folder.zrui({"-i"}).out, kInstalled);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
    int claim = ::open(folder.file("platform/pipe/zrclient.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(claim, 0);
    ASSERT_EQ(::flock(claim, LOCK_EX), 0);

    ProcessResult restart =
        testing_support::runProcess({binaryPath("zrui"), "-w"}, folder.env(), std::chrono::seconds(90));
    EXPECT_EQ(restart.exitCode, 0) << restart.out;
    const std::vector<std::string> left = running(folder);
    EXPECT_EQ(std::count(left.begin(), left.end(), realPath(binaryPath("zrui"))), 0) << testing::PrintToString(left);

    ::close(claim);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
}

TEST(ServiceManagement, RefusedPathsInstallNothing)
{
    ProgramFolder folder;
    const std::string refused = " holds a quote or a control character\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"-i", "-c", folder.file("a\"b.ini")}, "the path " + folder.file("a\"b.ini") + refused},
        {{"-i", "-l", folder.file("a\tb.log")}, "the path " + folder.file("a\tb.log") + refused},
        {{"-b", "-c", folder.file("line\nbreak.ini")}, "the path " + folder.file("line\nbreak.ini") + refused},
    };
    for (const auto& c : cases) {
        ProcessResult run = folder.zrui(c.args);
        EXPECT_EQ(run.out, kDisplay + " service cannot be installed: " + c.output);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(recorded(folder)) << c.args[2];
    }

    // The service's own files lie under the platform root: a root deep
    // enough makes the command line longer than its 259 characters.
    std::map<std::string, std::string> env = folder.env();
    std::string deepRoot = folder.file(std::string(100, 'r')) + "/" + std::string(100, 'r');
    env["ZR_PLATFORM_ROOT"] = deepRoot;
    ProcessResult deep = testing_support::runProcess({binaryPath("zrui"), "-i", "-c", folder.configFile()}, env);
    EXPECT_EQ(deep.out.rfind(kDisplay + " service cannot be installed: its command line \"", 0), 0u) << deep.out;
    EXPECT_NE(deep.out.find("\" is longer than 259 characters\n"), std::string::npos) << deep.out;
    EXPECT_EQ(deep.exitCode, 1);
    struct stat info { };
    EXPECT_NE(::stat((deepRoot + "/services/zrclient/record").c_str(), &info), 0);
}

// A service process that needs longer to load than the manager's first wait
// hint (a loaded machine, a sanitizer's start-up) has not started late: the
// start waits for its dispatcher, then for its own reports. The program is
// held back by a shell in front of it.
TEST(ServiceManagement, AServiceProgramSlowToLoadStartsWithoutProgressLines)
{
    ProgramFolder folder;
    ServiceCleanup cleanup{folder};
    ASSERT_EQ(
        folder
            .zrService({"create", "zrclient", "--", "/bin/sh", "-c", "sleep 4; exec \"$0\" -n -e", binaryPath("zrui")})
            .exitCode,
        0);
    // The service exists, so the install only starts it, and a start that
    // works says nothing.
    ProcessResult start = folder.zrui({"-i"});
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(states(folder), "START_PENDING\nRUNNING\n");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
}

TEST(ServiceManagement, StartWithoutProgressTimesOut)
{
    ProgramFolder folder;
    // A service program that never reports: it stays start pending (it
    // outlives the start's wait for a dispatcher and the polls after it).
    ASSERT_EQ(folder.zrService({"create", "zrclient", "--", "/bin/sleep", "120"}).exitCode, 0);
    ProcessResult restart =
        testing_support::runProcess({binaryPath("zrui"), "-w"}, folder.env(), std::chrono::seconds(90));
    EXPECT_EQ(restart.exitCode, 1);
    std::vector<std::string> lines;
    std::istringstream in(restart.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << restart.out;
    // Each poll without progress: now, the last progress and the wait hint
    // of the manager's own report; then the time-out.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        size_t first = lines[i].find(',');
        size_t second = lines[i].find(',', first + 1);
        EXPECT_NE(first, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(second + 1), "2000") << lines[i];
    }
    EXPECT_EQ(lines.back(), "Timeout waiting the " + kDisplay + " service to start");

    const pid_t pid = servicePid(folder);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
}

TEST(ServiceManagement, OwnLogIsNotWrittenThroughALink)
{
    ProgramFolder folder;
    ServiceCleanup cleanup{folder};
    std::string root = folder.file("platform");
    for (const std::string& dir : {root, root + "/service"})
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    std::string planted = folder.file("planted.log");
    ASSERT_EQ(::symlink(planted.c_str(), (root + "/service/zrui.log").c_str()), 0);

    ProcessResult install = folder.zrui({"-i", "-l", folder.file("chosen.log")});
    EXPECT_EQ(install.out,
              "The service logs to " + root + "/service/zrui.log, not to " + folder.file("chosen.log") + "\n" +
                  kInstalled);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return isService(folder); }, testing_support::kWaitLimit));
    EXPECT_EQ(testing_support::readFileText(planted), "");
    struct stat info { };
    EXPECT_NE(::stat(planted.c_str(), &info), 0);
    EXPECT_EQ(folder.zrui({"-u"}).exitCode, 0);
}

TEST(ServiceManagement, FailedStartSaysInstalledButNotStarted)
{
    ProgramFolder folder;
    // A folder where the registry makes the service's control channel: the
    // start cannot hand one over.
    std::string root = folder.file("platform");
    for (const std::string& dir :
         {root, root + "/services", root + "/services/zrclient", root + "/services/zrclient/control"})
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;

    ProcessResult install = folder.zrui({"-i"});
    EXPECT_EQ(install.out,
              kDisplay + " service StartService failed, error 5 (Access is denied.)\n" + kDisplay +
                  " service installed, but not started\n");
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_TRUE(recorded(folder));
}

TEST(ServiceManagement, RemovingWhatIsNotInstalledAndInstallingBesideATray)
{
    ProgramFolder folder;
    ProcessResult remove = folder.zrui({"-u"});
    EXPECT_EQ(remove.out,
              kDisplay +
                  " service OpenService failed, error 1060 (The specified service does not exist as an "
                  "installed service.)\n");
    EXPECT_EQ(remove.exitCode, 1);

    testing_support::BackgroundProcess tray(
        {binaryPath("zrui"), "-e", "--config=" + folder.file("tray.ini"), "--log=" + folder.file("tray.log")},
        folder.env(), folder.file("tray.out"));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrui({"-t", "IS SERVICE"}).out == "FALSE\n";
        },
        testing_support::kWaitLimit));
    ProcessResult install = folder.zrui({"-i"});
    EXPECT_EQ(install.out, "Please quit Tamsel USB Share Client before installing as a service\n");
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_FALSE(recorded(folder));
    EXPECT_TRUE(tray.running());
}

TEST(ServiceManagement, WithoutRootRightsTheManagerDoesNotOpen)
{
    ProgramFolder folder;
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534",    "--regid=65534",
                                     "--clear-groups",   binaryPath("zrui"), "-i"};
    if (::access(argv[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << "no setpriv to drop root's rights";
    ProcessResult run = testing_support::runProcess(argv, folder.env());
    if (run.exitCode == 126 || run.exitCode == 127)
        GTEST_SKIP() << "the program cannot be run as another user here: " << run.err;
    EXPECT_EQ(run.out,
              kDisplay +
                  " service OpenSCManager failed, error 5 (Access is denied.)\nTry running as an "
                  "administrator\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(recorded(folder));
}
