#pragma once
// Helpers of the pipe tests: the harness process (the program's pipe server
// on a test root, tests/peers/pipeharness), raw connections that speak the
// pipe's framing without the client's checks, and children that run under a
// second uid.

#include "platform/MessagePipe.h"
#include "pipe/WindowsIPCClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pipe_test {

using Clock = std::chrono::steady_clock;

inline long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A connected socket to the path without any of the client's checks, or -1.
inline int rawConnect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// One request on a raw connection; the reply, or "<status>" when none came.
inline std::string rawExchange(int fd, const std::string& request)
{
    if (platform::writePipeMessage(fd, request) != 0)
        return "<write failed>";
    std::string reply;
    platform::PipeReadResult read = platform::readPipeMessage(fd, reply, platform::kPipeReplyLimit);
    if (read.status == platform::PipeIo::Closed)
        return "<closed>";
    if (read.status != platform::PipeIo::Ok)
        return "<failed>";
    return reply;
}

// Whether the socket is readable (a message or an end) within the time.
inline bool readableWithin(int fd, int ms)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, ms) > 0;
}

struct Exchange {
    bool ok = false;
    std::string reply;
    std::string error;
};

inline Exchange send(const std::string& request)
{
    Exchange result;
    wxString reply, error;
    result.ok = WindowsIPCClient::sendIPCRequest(wxString::FromUTF8(request.c_str()), reply, error);
    result.reply = reply.utf8_string();
    result.error = error.utf8_string();
    return result;
}

// The second uid of the tests, and its group.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// The harness process: its own platform root and configuration in a fresh
// folder, which the test process's ZR_PLATFORM_ROOT then points at.
class Harness {
public:
    struct Options {
        bool service = false;
        std::string adminGroup; // empty: not given
        mode_t rootMode = 0700;
        std::string root; // empty: a root of its own
        // The server runs as kOtherUid (without groups), its root and
        // configuration that uid's.
        bool asOtherUid = false;
    };

    Harness() : Harness(Options{}) { }
    explicit Harness(const Options& options)
    {
        root = options.root.empty() ? dir.file("root") : options.root;
        if (options.root.empty()) {
            ::mkdir(root.c_str(), options.rootMode);
            ::chmod(root.c_str(), options.rootMode);
            ::chmod(dir.path().c_str(), options.rootMode | 0700);
        }
        ::setenv("ZR_PLATFORM_ROOT", root.c_str(), 1);
        logPath = dir.file("harness.log");
        const std::string config = dir.file("harness.ini");
        std::vector<std::string> args;
        if (options.asOtherUid) {
            ::chmod(dir.path().c_str(), 0755);
            ::close(::open(config.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            for (const std::string& owned : {root, config})
                (void)!::chown(owned.c_str(), kOtherUid, kOtherGid);
            args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherGid),
                    "--clear-groups"};
        }
        for (const std::string& arg : {testing_support::peerPath("pipeharness/zr-pipe-harness"), std::string("--root"),
                                       root, std::string("--config"), config})
            args.push_back(arg);
        if (options.service)
            args.push_back("--service");
        if (!options.adminGroup.empty()) {
            args.push_back("--admin-group");
            args.push_back(options.adminGroup);
        }
        spawn(args);
    }

    ~Harness()
    {
        if (pid > 0) {
            // Without the client's checks: a server of another uid is asked too.
            if (int fd = ready ? rawConnect(path) : -1; fd >= 0) {
                rawExchange(fd, "HARNESS QUIT");
                ::close(fd);
            }
            if (!waitExit(5000)) {
                ::kill(pid, SIGKILL);
                waitExit(5000);
            }
            // A server that was up ends cleanly (under the sanitizers: without
            // a report).
            if (ready) {
                EXPECT_EQ(exitCode, 0) << log();
            }
        }
        if (out >= 0)
            ::close(out);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool isReady() const { return ready; }
    const std::string& statusLine() const { return status; }
    const std::string& socketPath() const { return path; }
    const std::string& rootPath() const { return root; }
    std::string log() const { return readFile(logPath); }
    // The exit status once the process ended within the time, else -1.
    int exitStatus(int ms)
    {
        waitExit(ms);
        return exited ? exitCode : -1;
    }

private:
    void spawn(const std::vector<std::string>& args)
    {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = testing_support::spawnProcess(args, {}, -1, fds[1], err);
        if (err >= 0)
            ::close(err);
        ::close(fds[1]);
        out = fds[0];
        ASSERT_GT(pid, 0) << args[0];
        status = readLine(10000);
        ready = status.rfind("READY ", 0) == 0;
        if (ready)
            path = status.substr(6);
    }

    std::string readLine(int ms)
    {
        std::string line;
        auto start = Clock::now();
        char c;
        while (msSince(start) < ms) {
            if (!readableWithin(out, 100))
                continue;
            if (::read(out, &c, 1) != 1)
                break;
            if (c == '\n')
                break;
            line += c;
        }
        return line;
    }

    bool waitExit(int ms)
    {
        auto start = Clock::now();
        while (!exited && pid > 0) {
            int wstatus = 0;
            pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
            if (got == pid) {
                exited = true;
                exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                break;
            }
            if (msSince(start) >= ms)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exited;
    }

    testing_support::TempDir dir;
    std::string root;
    std::string logPath;
    std::string status;
    std::string path;
    pid_t pid = -1;
    int out = -1;
    bool ready = false;
    bool exited = false;
    int exitCode = -1;
};

// Runs `body` in a child process that has dropped to the uid (kOtherUid
// unless given; with only the given groups) and returns its exit status, or
// -1 when it did not end within the time. The body must use plain system
// calls only.
inline int runAsOtherUid(const std::function<int()>& body, const std::vector<gid_t>& groups = {}, gid_t gid = kOtherGid,
                         int ms = 10000, uid_t uid = kOtherUid)
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    if (child < 0)
        return -1;
    auto start = Clock::now();
    for (;;) {
        int wstatus = 0;
        if (::waitpid(child, &wstatus, WNOHANG) == child)
            return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (msSince(start) >= ms) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace pipe_test
