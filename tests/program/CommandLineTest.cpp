// The command line of the real program: the control switch with nothing
// running, the order of the one-shot actions, and the parser's refusals.

#include "tests/program/ProgramFixture.h"

using namespace program_test;

namespace {
// The fastest of three runs, so that a loaded machine decides less.
ProcessResult fastestOf3(const ProgramFolder& folder, const std::vector<std::string>& args)
{
    ProcessResult best;
    for (int i = 0; i < 3; ++i) {
        ProcessResult run = folder.zrui(args);
        if (i == 0 || run.elapsed < best.elapsed)
            best = run;
    }
    return best;
}
} // namespace

TEST(CommandLine, ControlCommandWithNothingRunning)
{
    ProgramFolder folder;
    ProcessResult best = fastestOf3(folder, {"-t", "LIST"});
    EXPECT_EQ(best.out, std::string(kNotRunning) + "\n");
    EXPECT_EQ(best.err, "");
    EXPECT_EQ(best.exitCode, 2);
    // Under 200 ms: the client does not wait when nothing listens. The
    // program's own start (the usage text, no pipe) is the floor; on a
    // machine too loaded to start it in 100 ms only the part above the floor
    // is held to the budget's remainder.
    // A sanitizer's start-up and checks are no measure of the program's own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ProcessResult floor = fastestOf3(folder, {"-h"});
    if (floor.elapsed < std::chrono::milliseconds(100))
        EXPECT_LT(best.elapsed, std::chrono::milliseconds(200));
    else
        EXPECT_LT(best.elapsed - floor.elapsed, std::chrono::milliseconds(100))
            << "floor " << floor.elapsed.count() << " ms";
#endif

    // The same text in the redirect file, with the file's line end.
    std::string redirect = folder.file("out.txt");
    ProcessResult redirected = folder.zrui({"-t", "LIST", "--redirect=" + redirect});
    EXPECT_EQ(redirected.out, "");
    EXPECT_EQ(redirected.exitCode, 2);
    EXPECT_EQ(testing_support::readFileText(redirect), std::string(kNotRunning) + "\r\n");
}

TEST(CommandLine, OnlyTheFirstOneShotActionRuns)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"-d", "-t", "X"}, "Installing the drivers (-d)"},
        {{"-t", "X", "-y", "-d"}, "Installing the drivers (-d)"},
        {{"-x", "-y"}, "Uninstalling the drivers (-y)"},
        {{"-u", "-w", "-x"}, "Restarting the service (-w)"},
        {{"-u", "-b"}, "Installing the service (-i, -b)"},
        {{"--install-service", "-u"}, "Installing the service (-i, -b)"},
        {{"-x", "-u"}, "Uninstalling the service (-u)"},
        {{"--control=VERSION", "--extract-drivers"}, "Extracting the drivers (-x)"},
    };
    ProgramFolder folder;
    for (const auto& c : cases) {
        ProcessResult run = folder.zrui(c.args);
        EXPECT_EQ(run.out, c.output + " is not available in this build\n") << c.args.front();
        EXPECT_EQ(run.exitCode, 1) << c.args.front();
    }
    // An empty control command is no action: start-up goes on to the
    // single-instance check (here another one-shot comes first).
    EXPECT_EQ(folder.zrui({"-t", "", "-x"}).out, "Extracting the drivers (-x) is not available in this build\n");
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
    EXPECT_NE((help.out + help.err).find("When used with arguments t/d/x/i/u, redirect output to file instead of console"),
              std::string::npos);
}
