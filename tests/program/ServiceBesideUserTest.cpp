// A logged-on user beside the service that root installed: the service
// answers the user's own control switch, lists, reports, uses and stops
// devices for it, but refuses what would change the service, its
// configuration or its life, unless the user is in the administrators'
// group; the configuration file keeps its bytes and the service runs on.

#include "tests/pipe/PipeTestSupport.h"
#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"

#include "contract/ThreadEvents.h"
#include "payloads/QualifiedAddressPayload.h"
#include "platform/DriverPrograms.h"
#include "tests/support/ThreadWaits.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace program_test;

namespace {

// The program run as the other uid with the given arguments, with or
// without the administrators' group; its exit code (-1 when it did not end
// in time) and what it printed.
struct OtherUserRun {
    int exitCode = -1;
    std::string printed;
};

OtherUserRun runProgramAsOtherUser(const ProgramFolder& folder, const std::vector<std::string>& args, bool member)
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
    const std::vector<gid_t> groups = member ? std::vector<gid_t>{pipe_test::kOtherGid} : std::vector<gid_t>{};
    OtherUserRun run;
    run.exitCode = pipe_test::runAsOtherUid(
        [&] {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            return 127;
        },
        groups, pipe_test::kOtherGid - 1,
        static_cast<int>(std::chrono::milliseconds(testing_support::kWaitLimit).count()));
    ::close(output);
    run.printed = testing_support::readFileText(outputPath);
    return run;
}

simserver::HubIdentity simhub()
{
    simserver::HubIdentity id;
    id.name = "Sim Hub";
    id.hostname = "simhub";
    return id;
}

class ServiceBesideUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        group* admins = ::getgrgid(pipe_test::kOtherGid);
        ASSERT_NE(admins, nullptr);
        groupName = admins->gr_name;
        // The folders above the platform root are the installer's; the root
        // itself is made as a first start makes it, owner-only.
        ASSERT_EQ(::chmod(folder.file(".").c_str(), 0755), 0);
        folder.writeConfig("[General]\nAutoFind=0\n[Service]\nPipeAdminGroup=" + groupName +
                           "\n[Settings]\nManualHubs=127.0.0.1:" + std::to_string(hub.server.port()) + "\n");
        // The stand-in driver is installed first, so that the first use
        // does not install it inside the pipe's wait for the device.
        ProcessResult drivers = folder.zrui({"-d"});
        ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;
        ASSERT_EQ(folder.createService().exitCode, 0);
        ProcessResult started = folder.startService();
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        ASSERT_TRUE(testing_support::pumpUntil([&] {
            return folder.zrui({"-t", "LIST"}).out.find("simhub.2") != std::string::npos;
        })) << folder.log();
    }
    void TearDown() override
    {
        folder.stopService();
        ::setenv("ZR_PLATFORM_ROOT", folder.file("platform").c_str(), 1);
        platform::stopStandInDriver(true);
    }

    std::string asRoot(const std::string& request) { return folder.zrui({"-t", request}).out; }
    std::string asUser(const std::string& request, bool member = false)
    {
        return runProgramAsOtherUser(folder, {"-t", request}, member).printed;
    }

    SimulatedHub hub{simhub()};
    ProgramFolder folder;
    std::string groupName;
};

} // namespace

TEST_F(ServiceBesideUser, AUserOutsideTheGroupUsesDevicesButChangesNothingAndAMemberMay)
{
    struct stat root { };
    ASSERT_EQ(::stat(folder.file("platform").c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0711u);

    // Reading state and using and stopping a device answer as for root.
    EXPECT_EQ(asUser("LIST"), asRoot("LIST"));
    EXPECT_EQ(asUser("DEVICE INFO,simhub.1"), asRoot("DEVICE INFO,simhub.1"));
    EXPECT_EQ(asUser("USE,simhub.1"), "OK\n") << folder.log();
    const std::string inUse = asRoot("DEVICE INFO,simhub.1");
    EXPECT_NE(inUse.find("IN USE BY: YOU\n"), std::string::npos) << inUse;
    EXPECT_EQ(asUser("DEVICE INFO,simhub.1"), inUse);
    EXPECT_EQ(asUser("STOP USING,simhub.1"), "OK\n") << folder.log();
    EXPECT_EQ(asRoot("DEVICE INFO,simhub.1").find("IN USE BY: YOU\n"), std::string::npos);

    // What would change the service is refused and changes nothing.
    const std::string before = testing_support::readFileText(folder.configFile());
    QualifiedAddressPayload use;
    use.address = 2;
    use.connectionId = 1;
    const std::string refused[] = {
        "CONFIG_WRITE_STRING,/Settings/ManualHubs,127.0.0.1:1",
        "EXIT",
        "EVT," + use.serialize(EVT_ID_USE_DEVICE).utf8_string(),
    };
    for (const std::string& request : refused)
        EXPECT_EQ(asUser(request), "ERROR: Access denied\n") << request;
    EXPECT_EQ(testing_support::readFileText(folder.configFile()), before);
    EXPECT_EQ(asRoot("IS SERVICE"), "TRUE\n");
    EXPECT_EQ(asRoot("DEVICE INFO,simhub.2").find("IN USE BY: YOU\n"), std::string::npos);
    const std::string logged = "IPC request \"EXIT\" of uid " + std::to_string(pipe_test::kOtherUid) +
        " refused: only the service's administrators may send it";
    EXPECT_TRUE(testing_support::pumpUntil([&] { return folder.log().find(logged) != std::string::npos; }))
        << folder.log();

    // The same uid in the group may.
    EXPECT_EQ(asUser("CONFIG_WRITE_STRING,/General/Marker,member", true), "OK\n");
    EXPECT_EQ(asRoot("CONFIG_READ_STRING,/General/Marker"), "member\n");
    EXPECT_EQ(asUser("EXIT", true), "OK\n");
    EXPECT_TRUE(testing_support::pumpUntil([&] {
        return folder.zrService({"status", "zrclient"}).out.find("1 STOPPED") != std::string::npos;
    })) << folder.zrService({"status", "zrclient"}).out;
}
