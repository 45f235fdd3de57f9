#pragma once
// The real program and the service tool as processes on a test folder of
// their own: platform root, system log file, configuration and log file.

#include "platform/MessagePipe.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Sanitized.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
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
#include <sstream>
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

// How much work one VERSION over the pipe may wait behind while a server
// floods the program: the program answers it on its main thread, behind
// what the flood queued there, so the processor time its busiest thread
// spends from the connect to the reply is the work a user's request waits
// behind (the main thread's, unless another thread outworks it). Processor
// time, not the wall clock: on a machine loaded by three other test runs
// the same waits took 2 to 5 s on the clock, of which the busiest thread
// worked 1 s in the service and 1.6 to 2.6 s in the windowed tray (20,000
// devices reaching its tree); on a quiet machine the tray's slowest wait was
// 0.2 s. 5 s holds under such load and still catches the work these floods
// once queued there (9 to 13 s in the tray, where the device table was
// searched end to end for each announcement; minutes elsewhere); a thread
// that stops answering is caught by the reply's wait. The sanitizers make
// the work several times slower: their trees get four times as much.
inline constexpr std::chrono::milliseconds kVersionWorkLimit{testing_support::kSanitized ? 20000 : 5000};

// The processor time each thread of the process has used so far, by id.
inline std::map<int, std::chrono::milliseconds> threadCpu(int pid)
{
    std::map<int, std::chrono::milliseconds> used;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder)
        return used;
    while (const dirent* entry = ::readdir(folder)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name (field 2) may hold spaces: the fields are counted from its end.
        const size_t nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 > line.size())
            continue;
        std::istringstream fields(line.substr(nameEnd + 2));
        std::string field;
        long long ticks = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index == 14 || index == 15) // utime, stime
                ticks += std::stoll(field);
        used[tid] = std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
    }
    ::closedir(folder);
    return used;
}

// The most processor time one thread used between the two readings.
inline std::chrono::milliseconds busiestThread(const std::map<int, std::chrono::milliseconds>& before,
                                               const std::map<int, std::chrono::milliseconds>& after)
{
    std::chrono::milliseconds most{0};
    for (const auto& [tid, used] : after) {
        const auto earlier = before.find(tid);
        most = std::max(most, used - (earlier == before.end() ? std::chrono::milliseconds(0) : earlier->second));
    }
    return most;
}

struct PipeFigures {
    int answers = 0;
    std::chrono::milliseconds slowest{0};
    std::chrono::milliseconds busiest{0};
    long peakKiB = 0;

    void print() const
    {
        std::printf("VERSION answered %d times, the slowest in %lld ms, behind at most %lld ms of one thread's "
                    "work; peak resident size %ld KiB\n",
                    answers, static_cast<long long>(slowest.count()), static_cast<long long>(busiest.count()), peakKiB);
    }
};

struct PipeAnswer {
    bool answered = false;
    std::string reply; // or what went wrong
    std::chrono::milliseconds elapsed{0};
    // The most processor time one thread of the program used meanwhile.
    std::chrono::milliseconds busiestThreadCpu{0};
};

// One request over the program's pipe, as its one-shot client sends it,
// timed from the connect to the reply, on the clock and in the processor
// time of the busiest thread of the program `pid`.
inline PipeAnswer askPipe(const ProgramFolder& folder, int pid, const std::string& request)
{
    PipeAnswer answer;
    const auto began = std::chrono::steady_clock::now();
    const std::map<int, std::chrono::milliseconds> cpuBefore = threadCpu(pid);
    platform::PipeConnectResult connected;
    // A full queue of waiting connections is the client's cue to try again.
    testing_support::waitUntil([&] {
        connected = platform::connectMessagePipe(folder.file("platform") + "/pipe/zrclient");
        return connected.status != platform::PipeConnect::Busy;
    });
    if (connected.status != platform::PipeConnect::Connected) {
        answer.reply = "no connection: " + connected.detail;
        return answer;
    }
    const int waitMs = static_cast<int>(std::chrono::milliseconds(testing_support::kWaitLimit).count());
    if (platform::writePipeMessage(connected.socket, request) == 0 &&
        platform::readPipeMessage(connected.socket, answer.reply, platform::kPipeReplyLimit, waitMs).status ==
            platform::PipeIo::Ok)
        answer.answered = true;
    platform::closeSocket(connected.socket);
    answer.busiestThreadCpu = busiestThread(cpuBefore, threadCpu(pid));
    answer.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return answer;
}

// Asks VERSION over the pipe once, and again while `flooding` holds: each
// answer must come, behind no more than the work limit, and the
// resident size of the program `pid` stay under the limit (in the optimised
// tree: under the sanitizers the shadow memory is most of it).
inline void watchPipe(const ProgramFolder& folder, int pid, const std::function<bool()>& flooding, long limitKiB,
                      PipeFigures& figures)
{
    do {
        const PipeAnswer version = askPipe(folder, pid, "VERSION");
        ASSERT_TRUE(version.answered) << version.reply;
        ++figures.answers;
        figures.slowest = std::max(figures.slowest, version.elapsed);
        figures.busiest = std::max(figures.busiest, version.busiestThreadCpu);
        EXPECT_LT(version.busiestThreadCpu, kVersionWorkLimit)
            << "answer " << figures.answers << " waited behind " << version.busiestThreadCpu.count()
            << " ms of one thread's work, " << version.elapsed.count() << " ms in all";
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
