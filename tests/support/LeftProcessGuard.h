#pragma once
// The suite's guard against programs left running by a test: every process
// that spawnProcess starts carries this test program's mark in its
// environment and passes it on to whatever it starts in turn (a relaunch, a
// detached service GUI, a service started through the registry). When a
// test ends, each process with the mark and a platform root that is still
// alive after a generous wait fails that test, by name, and is killed.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// The variable of the mark; its value is the test program's process id.
inline constexpr const char* kTestOwnerVariable = "ZR_TEST_OWNER";

struct MarkedProcess {
    pid_t pid = 0;
    std::string commandLine; // its arguments, separated by spaces
    std::string platformRoot;
};

// The live processes (not zombies) with this program's mark and a platform
// root in their environment.
std::vector<MarkedProcess> markedProcesses();
// Those of them still alive once `limit` has passed (at once when none is).
std::vector<MarkedProcess> markedProcessesLeftAfter(std::chrono::milliseconds limit);
// Whether the process has ended: gone, or a zombie nobody has reaped yet
// (a detached process is no child of the test's).
bool processEnded(pid_t pid);

class LeftProcessGuard : public testing::EmptyTestEventListener {
public:
    // Long enough for a service or a relaunch on its way out under load.
    static constexpr std::chrono::seconds Limit{20};

    // Put ahead of the result printer, so that the failure is printed with
    // the test.
    static void install();

    void OnTestEnd(const testing::TestInfo& test) override;
};

} // namespace testing_support
