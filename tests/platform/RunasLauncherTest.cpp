// The elevated start as root (the tests' account): the program runs
// directly, found on PATH when it names no folder, with its parameters as
// given, and launch returns without waiting for it; a program that does not
// exist is not started.

#include "platform/RunasLauncher.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>

using platform::RunasLauncher;
namespace ts = testing_support;

namespace {

using testing_support::readFileText;

TEST(RunasLauncher, StartsTheProgramDetachedWithItsParameters)
{
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    ts::TempDir dir;
    const std::string marker = dir.file("marker");
    const std::string gate = dir.file("gate");
    // The program waits for the gate, so launch can only have returned
    // without waiting for it.
    const std::string script =
        "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; printf '%s|' \"$0\" \"$@\" > '" + marker + "'";
    RunasLauncher launcher;
    ASSERT_TRUE(launcher.launch("sh", {"-c", script, "first arg", "two"}));
    std::ofstream(gate) << "go";
    ASSERT_TRUE(ts::pumpUntil([&] { return readFileText(marker).size() > 0; }, ts::kWaitLimit));
    EXPECT_EQ(readFileText(marker), "first arg|two|");
}

TEST(RunasLauncher, CommandLineAndMissingProgram)
{
    std::vector<std::string> line = RunasLauncher::commandFor("sh", {"-c", "true"});
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0].front(), '/') << line[0];
    EXPECT_EQ(line[1], "-c");
    EXPECT_EQ(RunasLauncher::commandFor("/bin/sh", {}), std::vector<std::string>{"/bin/sh"});
    RunasLauncher launcher;
    EXPECT_FALSE(launcher.launch("zr-no-such-program", {}));
    EXPECT_FALSE(launcher.launch("relative/path", {}));
    EXPECT_FALSE(launcher.launch("", {}));
}

} // namespace
