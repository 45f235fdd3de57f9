// The command line of the real program: the control switch with nothing
// running, the order of the one-shot actions, and the parser's refusals.

#include "tests/program/ProgramFixture.h"

#include <map>

using namespace program_test;

TEST(CommandLine, ControlCommandWithNothingRunning)
{
    ProgramFolder folder;
    // The client does not wait when nothing listens; how fast it gives up
    // is measured beside the program's bare start in the pipe benchmark.
    ProcessResult result = folder.zrui({"-t", "LIST"});
    EXPECT_EQ(result.out, std::string(kNotRunning) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 2);

    // The same text in the redirect file, with the file's line end.
    std::string redirect = folder.file("out.txt");
    ProcessResult redirected = folder.zrui({"-t", "LIST", "--redirect=" + redirect});
    EXPECT_EQ(redirected.out, "");
    EXPECT_EQ(redirected.exitCode, 2);
    EXPECT_EQ(testing_support::readFileText(redirect), std::string(kNotRunning) + "\r\n");
}

TEST(CommandLine, OnlyTheFirstOneShotActionRuns)
{
    ProgramFolder folder;
    // Every action ends at its first step here, each with its own text: no
    // temporary folder for the driver actions, no drivers to remove, a
    // configuration path the service refuses, no service installed.
    const std::string refused = folder.file("quote\"d.ini");
    const std::string service = "Tamsel USB Share Client USB Sharing service ";
    const std::string notInstalled =
        service + "OpenService failed, error 1060 (The specified service does not exist as an installed service.)\n";
    const std::string installDrivers = "Tamsel USB Share Client -> Driver Installation\n";
    const std::string uninstallDrivers = "opening key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string restart = notInstalled + "Make sure the service is installed first with the -i command\n";
    const std::string install =
        service + "cannot be installed: the path " + refused + " holds a quote or a control character\n";
    const std::string extract = "Failed to create /nonexistent-tmp/qxXXXXXX to extract drivers\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
        bool whole; // the whole output, else its start
        int exitCode;
    };
    const Case cases[] = {
        {{"-d", "-t", "X"}, installDrivers, false, 1},
        {{"-t", "X", "-y", "-d"}, installDrivers, false, 1},
        {{"-x", "-y"}, "Error 0x00000002 " + uninstallDrivers, false, 0},
        {{"-u", "-w", "-x"}, restart, true, 1},
        {{"-u", "-b"}, install, true, 1},
        {{"--install-service", "-u"}, install, true, 1},
        {{"-x", "-u"}, notInstalled, true, 1},
        {{"--control=VERSION", "--extract-drivers"}, extract, true, 1},
    };
    std::map<std::string, std::string> env = folder.env();
    env["TMPDIR"] = "/nonexistent-tmp";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), binaryPath("zrui"));
        args.insert(args.end(), {"-c", refused});
        return testing_support::runProcess(args, env);
    };
    for (const auto& c : cases) {
        ProcessResult result = run(c.args);
        if (c.whole) {
            EXPECT_EQ(result.out, c.output) << c.args.front();
        } else {
            EXPECT_EQ(result.out.rfind(c.output, 0), 0u) << c.args.front() << ":\n" << result.out;
        }
        // The driver installation's texts never come with another action's.
        if (c.output != installDrivers) {
            EXPECT_EQ(result.out.find(installDrivers), std::string::npos) << c.args.front();
        }
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args.front();
    }
    // An empty control command is no action: start-up goes on to the
    // single-instance check (here another one-shot comes first).
    EXPECT_EQ(run({"-t", "", "-x"}).out, extract);
    // The failed restart opened no tray instance, which would now hold the
    // pipe.
    EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).out, std::string(kNotRunning) + "\n");
}

TEST(CommandLine, WrongSwitchOrMissingValueExitsTwoWithUsage)
{
    ProgramFolder folder;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-z"}, {"--frob"}, {"-t"}, {"/t", "X"}}) {
        ProcessResult run = folder.zrui(args);
        EXPECT_EQ(run.exitCode, 2) << args.front();
        EXPECT_NE(run.err.find("Tamsel USB Share Client 5.1.3, Tamsel USB Share Client"), std::string::npos)
            << args.front() << run.err;
        EXPECT_NE(run.err.find("Issue command to running client"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    ProcessResult help = folder.zrui({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(
        (help.out + help.err).find("When used with arguments t/d/x/i/u, redirect output to file instead of console"),
        std::string::npos);
}
