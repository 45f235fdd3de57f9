// The window tests' program checks for programs left running after each
// test as the console test programs do: a planted test that leaves the
// program running fails by name.

#include "tests/program/PlantedOrphan.h"

using namespace program_test;

// Planted: run only by the test below, in a second run of this program.
TEST(DISABLED_PlantedOrphan, StartsTheProgramAndReturns)
{
    startTheProgramAndReturn();
}

TEST(WindowTestsLeftProcessGuard, FailsTheTestThatLeavesTheProgramRunning)
{
    expectTheGuardToFailThePlantedOrphan();
}
