// The command line's one-shot paths run without the windows: with a display
// named that cannot be opened (X11 or Wayland) they print and exit as they
// do with no display at all, and while one runs the process has mapped
// neither the module of windows nor the toolkit's window libraries; the
// control switch's common form maps neither the engine nor any of the
// toolkit. The tray shape on such a display says so and fails.

#include "tests/program/ProgramFixture.h"

#include "platform/MessagePipe.h"
#include "tests/support/ProgramProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace program_test;

namespace {
using Env = std::map<std::string, std::string>;

// A display number that no X server here serves.
std::string deadXDisplay()
{
    for (int number = 7391;; ++number) {
        struct stat info;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (::stat(socket.c_str(), &info) != 0)
            return ":" + std::to_string(number);
    }
}

std::vector<std::pair<std::string, Env>> deadDisplays()
{
    return {{"dead X display", {{"DISPLAY", deadXDisplay()}}},
            {"dead Wayland display", {{"WAYLAND_DISPLAY", "zr-no-such-wayland-display"}}}};
}

using testing_support::readFileText;

// A server end of the pipe in this process (so of a trusted owner) under
// the folder's root, that takes one connection and answers what it is told.
class OneReplyServer {
public:
    explicit OneReplyServer(const ProgramFolder& folder) : path(folder.file("platform") + "/pipe/zrclient")
    {
        const std::string root = folder.file("platform");
        ::mkdir(root.c_str(), 0700);
        ::mkdir((root + "/pipe").c_str(), 0700);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0;
    }
    ~OneReplyServer()
    {
        if (client >= 0)
            ::close(client);
        if (listener >= 0)
            ::close(listener);
        ::unlink(path.c_str());
    }
    OneReplyServer(const OneReplyServer&) = delete;
    OneReplyServer& operator=(const OneReplyServer&) = delete;

    bool ready() const { return listening; }
    // The request of the one connection, once it has come whole.
    bool takeRequest(std::string& request, std::chrono::milliseconds limit)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1)
            return false;
        client = ::accept(listener, nullptr, nullptr);
        return client >= 0 &&
            platform::readPipeMessage(client, request, platform::kPipeRequestLimit, static_cast<int>(limit.count()))
                .status == platform::PipeIo::Ok;
    }
    bool reply(const std::string& text) { return platform::writePipeMessage(client, text) == 0; }

private:
    const std::string path;
    int listener = -1;
    int client = -1;
    bool listening = false;
};

// The program run with a server end that gives that reply to its request.
ProcessResult answeredWith(const ProgramFolder& folder, const std::vector<std::string>& args, const std::string& reply,
                           const Env& env)
{
    OneReplyServer server(folder);
    EXPECT_TRUE(server.ready());
    std::thread answering([&] {
        std::string request;
        if (server.takeRequest(request, std::chrono::seconds(20)))
            server.reply(reply);
    });
    ProcessResult result = folder.zrui(args, env);
    answering.join();
    return result;
}

// Whether the process sits in a read of its standard input: its system call
// is read (0 on x86-64) on descriptor 0.
bool readingStandardInput(int pid)
{
    return readFileText("/proc/" + std::to_string(pid) + "/syscall").rfind("0 0x0 ", 0) == 0;
}
} // namespace

TEST(WindowlessOneShot, DeadDisplayChangesNoOutputNorExitStatus)
{
    ProgramFolder folder;
    // Every one-shot path that leaves nothing behind for the next run (the
    // driver extraction names a new folder each time).
    const std::vector<std::vector<std::string>> commandLines = {
        {"-h"}, {"-t", "LIST"}, {"-t", "EXIT"}, {"-r", folder.file("out.txt"), "-t", "LIST"}, {"--frob"}, {"-q"},
        {"-u"}, {"-y"},         {"-w"}};
    for (const auto& args : commandLines) {
        const ProcessResult windowless = folder.zrui(args);
        ASSERT_FALSE(windowless.timedOut) << args.front();
        for (const auto& display : deadDisplays()) {
            SCOPED_TRACE(display.first + ": " + args.front() + (args.size() > 1 ? " " + args[1] : ""));
            const ProcessResult run = folder.zrui(args, display.second);
            EXPECT_EQ(run.exitCode, windowless.exitCode);
            EXPECT_EQ(run.out, windowless.out);
            EXPECT_EQ(run.err, windowless.err);
            EXPECT_EQ((run.out + run.err).find("GTK"), std::string::npos);
        }
    }
}

TEST(WindowlessOneShot, TrayOnADeadDisplaySaysSoAndFails)
{
    ProgramFolder folder;
    for (const auto& display : deadDisplays()) {
        SCOPED_TRACE(display.first);
        const ProcessResult run = folder.zrui({}, display.second);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("Tamsel USB Share Client: cannot open the display"), std::string::npos) << run.err;
    }
}

TEST(WindowlessOneShot, ControlCommandMapsNoWindowLibraries)
{
    ProgramFolder folder;
    Env env = folder.env();
    env["DISPLAY"] = deadXDisplay();
    // "-t -" waits for its request on standard input: the process is then
    // past its start, with everything it loads for the command mapped.
    testing_support::ChildProcess child({binaryPath("zrui"), "-t", "-"},
                                        testing_support::ChildProcess::Pipes::StdinStdout, env);
    ASSERT_TRUE(child.started());
    testing_support::pumpUntil([&] { return readingStandardInput(child.id()) || !child.running(); },
                               testing_support::kWaitLimit);
    ASSERT_TRUE(readingStandardInput(child.id()));
    const std::string maps = readFileText("/proc/" + std::to_string(child.id()) + "/maps");
    EXPECT_NE(maps.find("libwx_baseu-3.2"), std::string::npos) << "the toolkit's base is there";
    for (const char* absent : {"zrui-windows.so", "libwx_gtk3u_core", "libgtk", "libgdk", "libX11"})
        EXPECT_EQ(maps.find(absent), std::string::npos) << absent;
    ASSERT_TRUE(child.writeLine("LIST"));
    ASSERT_TRUE(child.waitExit(std::chrono::seconds(20)));
    EXPECT_EQ(child.exitCode(), 2);
}

TEST(WindowlessOneShot, ControlSwitchAloneMapsNeitherTheEngineNorTheToolkit)
{
    ProgramFolder folder;
    OneReplyServer server(folder);
    ASSERT_TRUE(server.ready());
    Env env = folder.env();
    env["DISPLAY"] = deadXDisplay();
    testing_support::ChildProcess child({binaryPath("zrui"), "-t", "VERSION"},
                                        testing_support::ChildProcess::Pipes::StdinStdout, env);
    ASSERT_TRUE(child.started());
    // With its request sent the client waits for the reply, everything it
    // loads for the command mapped.
    std::string request;
    ASSERT_TRUE(server.takeRequest(request, std::chrono::seconds(20)));
    EXPECT_EQ(request, "VERSION");
    const std::string maps = readFileText("/proc/" + std::to_string(child.id()) + "/maps");
    EXPECT_NE(maps.find("/zrui"), std::string::npos) << "the program itself is there";
#ifdef ZR_ENGINE_AT_START
    const char* const absentOnes[] = {"zrui-windows.so", "libgtk", "libX11"};
#else
    const char* const absentOnes[] = {"zrui-engine.so", "zrui-windows.so", "libwx_", "libgtk", "libX11"};
#endif
    for (const char* absent : absentOnes)
        EXPECT_EQ(maps.find(absent), std::string::npos) << absent;
    ASSERT_TRUE(server.reply("FAILED: not now"));
    std::string line;
    ASSERT_TRUE(child.readLine(line, std::chrono::seconds(20)));
    EXPECT_EQ(line, "FAILED: not now");
    ASSERT_TRUE(child.waitExit(std::chrono::seconds(20)));
    EXPECT_EQ(child.exitCode(), 1);
}

// The common form, run by the program itself, against the same request run
// by the engine (a switch that changes nothing for it sends it there): the
// same texts on the same streams and the same exit code, for replies of
// each exit status, replies the toolkit reads differently from their bytes,
// on both console routes, and with nothing running.
TEST(WindowlessOneShot, ControlSwitchAnswersAsTheEngineDoes)
{
    ProgramFolder folder;
    const std::vector<std::string> replies = {"5.1.3",
                                              "OK",
                                              "FAILED: no such device",
                                              "ERROR: Unknown command",
                                              "",
                                              "line one\r\nline two",
                                              "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c",
                                              std::string("cut\0here", 8),
                                              "overlong \xe0\x81\x81 \xf0\x80\xa0\x80 surrogate \xed\xa0\x80",
                                              "not UTF-8 \xc0\xaf",
                                              "cut short \xe2\x82"};
    for (const char* version : {"", "6.1"}) {
        const Env env = {{"ZR_WINDOWS_VERSION", version}};
        for (const std::string& reply : replies) {
            SCOPED_TRACE(std::string("version \"") + version + "\", reply \"" + reply + "\"");
            const ProcessResult own = answeredWith(folder, {"-t", "VERSION"}, reply, env);
            const ProcessResult engine = answeredWith(folder, {"-p", "-t", "VERSION"}, reply, env);
            EXPECT_EQ(own.exitCode, engine.exitCode);
            EXPECT_EQ(own.out, engine.out);
            EXPECT_EQ(own.err, engine.err);
        }
        const ProcessResult own = folder.zrui({"--control", "LIST"}, env);
        const ProcessResult engine = folder.zrui({"-p", "--control", "LIST"}, env);
        EXPECT_EQ(own.exitCode, 2);
        EXPECT_EQ(own.exitCode, engine.exitCode);
        EXPECT_EQ(own.out, engine.out);
        EXPECT_EQ(own.err, engine.err);
    }
}
