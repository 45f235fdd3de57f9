#pragma once
// The suite's guard against programs left running, proved in each kind of
// test program (the console one and the window tests' one, whose mains each
// install it): a planted test starts the program in its tray shape and
// returns at once, and a second run of the same test program, with only the
// planted test enabled, must fail it by name and end the program it left.

#include "tests/program/ProgramFixture.h"
#include "tests/support/LeftProcessGuard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

namespace program_test {

// The planted test's body: the program started, its platform root in place.
inline void startTheProgramAndReturn()
{
    ProgramFolder folder;
    const std::string trayLog = folder.file("tray.log");
    ASSERT_GT(testing_support::spawnProcess({binaryPath("zrui"), "-e", "--log=" + trayLog}, folder.env(), -1, -1, -1),
              0);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !testing_support::markedProcesses().empty(); }));
}

// Runs this test program again with only the planted test (suite
// DISABLED_PlantedOrphan, test StartsTheProgramAndReturns) and checks what
// the guard made of it.
inline void expectTheGuardToFailThePlantedOrphan()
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

} // namespace program_test
