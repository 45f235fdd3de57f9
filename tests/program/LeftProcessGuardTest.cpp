// The suite's guard against programs left running: a test that starts the
// program and returns at once fails, by name, in a test program of its own,
// and the program it left is ended.

#include "tests/program/PlantedOrphan.h"

using namespace program_test;

// Planted: run only by the test below, which enables it in a second run of
// this test program.
TEST(DISABLED_PlantedOrphan, StartsTheProgramAndReturns)
{
    startTheProgramAndReturn();
}

TEST(LeftProcessGuard, FailsTheTestThatLeavesTheProgramRunning)
{
    expectTheGuardToFailThePlantedOrphan();
}
