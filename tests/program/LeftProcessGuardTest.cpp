// The suite's guard against programs left running: a test that starts the
// program and returns at once fails, by name, in a test program of its own,
// and the program it left is ended.

#include "tests/program/ProgramFixture.h"
#include "tests/support/LeftProcessGuard.h"

#include <unistd.h>

#include <climits>

using namespace program_test;

// Planted: starts the program in its tray shape and returns. Run only by the
// test below, which enables it in a second run of this test program.
TEST(DISABLED_PlantedOrphan, StartsTheProgramAndReturns)
{
    ProgramFolder folder;
    const std::string trayLog = folder.file("tray.log");
    ASSERT_GT(testing_support::spawnProcess({binaryPath("zrui"), "-e", "--log=" + trayLog}, folder.env(), -1, -1, -1),
              0);
    // Returns once the program runs, its platform root in place.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !testing_support::markedProcesses().empty(); }));
}

TEST(LeftProcessGuard, FailsTheTestThatLeavesTheProgramRunning)
{
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    ProcessResult run = testing_support::runProcess(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_PlantedOrphan.*"}, {},
        testing_support::LeftProcessGuard::Limit + std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("DISABLED_PlantedOrphan.StartsTheProgramAndReturns left processes running (killed now):"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(binaryPath("zrui") + " -e --log="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[  FAILED  ] DISABLED_PlantedOrphan.StartsTheProgramAndReturns"), std::string::npos)
        << run.out;
}
