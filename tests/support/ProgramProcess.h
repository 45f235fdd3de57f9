#pragma once
// Runs a program as a child process and collects what it printed: for the
// tests that drive the real program and its tools from outside.

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exitCode = -1; // -1 when it did not end by itself in time (then killed)
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// The program and its arguments; `env` entries are set (an empty value
// removes the variable) on top of this process's environment.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = kWaitLimit);

// Starts a program that runs on, its output and errors appended to the
// file; ends it (SIGTERM, then SIGKILL after the grace) when the object dies.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& outputFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool running() { return child.running(); }
    int pid() const { return child.id(); }

private:
    ChildProcess child;
};

// The file's whole content; empty when it cannot be read.
std::string readFileText(const std::string& path);

} // namespace testing_support
