#pragma once
// The real program and the service tool as processes on a test folder of
// their own: platform root, system log file, configuration and log file.

#include "tests/support/ProgramProcess.h"
#include "tests/support/Sanitized.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace program_test {

using testing_support::ProcessResult;

inline std::string binaryPath(const std::string& name)
{
    const char* dir = std::getenv("ZR_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

inline const char* kNotRunning =
    "ERROR: An existing client is not running. Start the client first so it can be connected to";

class ProgramFolder {
public:
    ProgramFolder() = default;
    ~ProgramFolder() { stopService(); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    std::string file(const std::string& name) const { return dir.file(name); }
    std::string configFile() const { return file("zrui.ini"); }
    std::string logFile() const { return file("zrui.log"); }
    std::string systemLogFile() const { return file("system.log"); }

    // The environment every process of the test gets: the folder's root, a
    // system log the test can read, no display, the default system version.
    std::map<std::string, std::string> env() const
    {
        return {{"ZR_PLATFORM_ROOT", file("platform")},
                {"ZR_SYSTEM_LOG_FILE", systemLogFile()},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"ZR_WINDOWS_VERSION", ""}};
    }

    ProcessResult zrui(const std::vector<std::string>& args) const { return run("zrui", args); }
    // The same with some of the environment changed (a display named).
    ProcessResult zrui(const std::vector<std::string>& args, const std::map<std::string, std::string>& changed) const
    {
        std::map<std::string, std::string> environment = env();
        for (const auto& entry : changed)
            environment[entry.first] = entry.second;
        std::vector<std::string> argv = {binaryPath("zrui")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::runProcess(argv, environment);
    }
    ProcessResult zrService(const std::vector<std::string>& args) const { return run("zr-service", args); }

    // The configuration the service starts with (INI text).
    void writeConfig(const std::string& text) const
    {
        std::ofstream out(configFile(), std::ios::trunc);
        out << text;
    }

    // The service record: the program in its service shape with auto-find
    // off ("-e"; on only for a test inside a network namespace of its own),
    // its own configuration and log file.
    ProcessResult createService(const std::vector<std::string>& extra = {}, bool autoFind = false) const
    {
        std::vector<std::string> args = {"create",  "zrclient", "--display", "Tamsel USB Share Client USB Sharing",
                                         "--start", "auto",     "--",        binaryPath("zrui"),
                                         "-n"};
        if (!autoFind)
            args.push_back("-e");
        args.insert(args.end(), {"--config=" + configFile(), "--log=" + logFile()});
        args.insert(args.end(), extra.begin(), extra.end());
        return zrService(args);
    }
    // The tool waits up to 20 s for the new process's dispatcher and then up
    // to --wait for the state: its own limit must outlast both.
    ProcessResult startService()
    {
        started = true;
        return run("zr-service", {"start", "zrclient", "--wait", "20"}, kServiceToolLimit);
    }
    ProcessResult stopService()
    {
        if (!started)
            return {};
        started = false;
        return run("zr-service", {"stop", "zrclient", "--wait", "20"}, kServiceToolLimit);
    }
    std::string log() const { return testing_support::readFileText(logFile()); }

private:
    static constexpr std::chrono::seconds kServiceToolLimit{60};

    ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = testing_support::kWaitLimit) const
    {
        std::vector<std::string> argv = {binaryPath(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::runProcess(argv, env(), limit);
    }

    testing_support::TempDir dir;
    bool started = false;
};

// The resident size of a process, in KiB; 0 once it has gone.
inline long residentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// How long one VERSION over the pipe may take while a server floods the
// program: a new one-shot process each time, its start included. In the
// optimised tree the slowest round trips were 0.35 s on a quiet machine and
// 0.8 s with the test and the program held to two cores beside two busy
// loops (the text of megabytes is the slowest: the main thread logs it
// whole), so 2 s holds under load and still catches a main thread that
// stops answering (the freezes this guards against lasted from 7 s to
// minutes). The sanitizers make each start and the main thread's work
// several times slower (0.77 s at most on a quiet machine under the address
// sanitizer): their trees get four times as much.
inline constexpr std::chrono::milliseconds kVersionRoundTripLimit{testing_support::kSanitized ? 8000 : 2000};

// What the pipe's watch saw: how often it answered, its slowest round trip
// and the program's highest resident size meanwhile.
struct PipeFigures {
    int answers = 0;
    std::chrono::milliseconds slowest{0};
    long peakKiB = 0;

    void print() const
    {
        std::printf("VERSION answered %d times, the slowest in %lld ms; peak resident size %ld KiB\n", answers,
                    static_cast<long long>(slowest.count()), peakKiB);
    }
};

// Asks VERSION over the pipe once, and again while `flooding` holds: each
// answer must come within the round-trip limit, and the resident size of
// the program `pid` stay under the limit (in the optimised tree: under the
// sanitizers the shadow memory is most of it).
inline void watchPipe(const ProgramFolder& folder, int pid, const std::function<bool()>& flooding, long limitKiB,
                      PipeFigures& figures, std::chrono::milliseconds roundTripLimit = kVersionRoundTripLimit)
{
    do {
        const ProcessResult version = folder.zrui({"-t", "VERSION"});
        ASSERT_EQ(version.exitCode, 0) << version.out << version.err;
        ++figures.answers;
        figures.slowest = std::max(figures.slowest, version.elapsed);
        EXPECT_LT(version.elapsed, roundTripLimit)
            << "answer " << figures.answers << " took " << version.elapsed.count() << " ms";
        figures.peakKiB = std::max(figures.peakKiB, residentKiB(pid));
        if (!testing_support::kSanitized) {
            ASSERT_LT(figures.peakKiB, limitKiB);
        }
    } while (flooding());
}

// A loopback port free at the moment of asking.
inline uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Where each fragment first appears in the text; npos when it does not.
inline std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& fragments)
{
    std::vector<size_t> at;
    for (const auto& f : fragments)
        at.push_back(text.find(f));
    return at;
}

} // namespace program_test
