// A normal user beside the service that root installed: the service's pipe
// is there, but its folder admits only the administrators' group. The
// user's program says so and starts nothing of its own; a plain start would
// otherwise become a second instance competing with the service.

#include "tests/pipe/PipeTestSupport.h"
#include "tests/program/ProgramFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace program_test;

namespace {

// The program run as the other uid with the given arguments, outside the
// administrators' group; its exit code (-1 when it did not end in time) and
// what it printed.
struct OtherUserRun {
    int exitCode = -1;
    std::string printed;
};

OtherUserRun runProgramAsNonMember(const ProgramFolder& folder, const std::vector<std::string>& args)
{
    const std::string outputPath = folder.file("other-user.out");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        return {};
    // Everything the child needs is made before the fork: after it, only
    // plain system calls.
    std::vector<std::string> argvText = {binaryPath("zrui")};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = {"ZR_PLATFORM_ROOT=" + folder.file("platform"), "HOME=/nonexistent",
                                        "DISPLAY=", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    OtherUserRun run;
    run.exitCode = pipe_test::runAsOtherUid(
        [&] {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            return 127;
        },
        {}, pipe_test::kOtherGid - 1, 30000);
    ::close(output);
    run.printed = testing_support::readFileText(outputPath);
    return run;
}

TEST(ServiceBesideUser, ANonMemberIsToldAndNothingStarts)
{
    group* admins = ::getgrgid(pipe_test::kOtherGid);
    ASSERT_NE(admins, nullptr);
    const std::string groupName = admins->gr_name;
    ProgramFolder folder;
    // The folders on the way to the service's pipe may be entered by all.
    ASSERT_EQ(::chmod(folder.file(".").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.file("platform").c_str(), 0755), 0);
    folder.writeConfig("[General]\nAutoFind=0\n[Service]\nPipeAdminGroup=" + groupName + "\n");
    ASSERT_EQ(folder.createService().exitCode, 0);
    ProcessResult started = folder.startService();
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return folder.zrui({"-t", "IS SERVICE"}).out == "TRUE\n"; }));

    const std::string told = "ERROR: the client runs as a service; you are not in the group " + groupName + "\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-t", "LIST"}}) {
        const std::string shown = args.empty() ? "zrui" : "zrui -t LIST";
        OtherUserRun run = runProgramAsNonMember(folder, args);
        EXPECT_EQ(run.exitCode, 2) << shown << ": " << run.printed;
        EXPECT_EQ(run.printed, told) << shown;
    }
    // The service still answers root, and nothing else took its pipe.
    EXPECT_EQ(folder.zrui({"-t", "IS SERVICE"}).out, "TRUE\n");
}

} // namespace
