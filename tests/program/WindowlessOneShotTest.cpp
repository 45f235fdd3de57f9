// The command line's one-shot paths run without the windows: with a display
// named that cannot be opened (X11 or Wayland) they print and exit as they
// do with no display at all, and while one runs the process has mapped
// neither the module of windows nor the toolkit's window libraries. The
// tray shape on such a display says so and fails.

#include "tests/program/ProgramFixture.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the process sits in a read of its standard input: its system call
// is read (0 on x86-64) on descriptor 0.
bool readingStandardInput(int pid)
{
    return fileText("/proc/" + std::to_string(pid) + "/syscall").rfind("0 0x0 ", 0) == 0;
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
                               std::chrono::seconds(20));
    ASSERT_TRUE(readingStandardInput(child.id()));
    const std::string maps = fileText("/proc/" + std::to_string(child.id()) + "/maps");
    EXPECT_NE(maps.find("libwx_baseu-3.2"), std::string::npos) << "the toolkit's base is there";
    for (const char* absent : {"zrui-windows.so", "libwx_gtk3u_core", "libgtk", "libgdk", "libX11"})
        EXPECT_EQ(maps.find(absent), std::string::npos) << absent;
    ASSERT_TRUE(child.writeLine("LIST"));
    ASSERT_TRUE(child.waitExit(std::chrono::seconds(20)));
    EXPECT_EQ(child.exitCode(), 2);
}
