#pragma once
// Test helpers for the stand-in host controller driver (zr-vhcd): a client of
// its control socket, and the program run directly in the foreground for
// tests of the channel alone. The driver is a separate process; these
// helpers speak only its documented socket protocols.

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace device_test {

inline std::string standInDriverProgram()
{
    const char* dir = std::getenv("ZR_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/standins/vhci/zr-vhcd";
}

// One connection to the control socket; each command waits for its reply's
// last line ("OK", "ERROR ...", "TIMEOUT ...").
class VhciControl {
public:
    explicit VhciControl(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~VhciControl()
    {
        if (fd >= 0)
            ::close(fd);
    }
    VhciControl(const VhciControl&) = delete;
    VhciControl& operator=(const VhciControl&) = delete;

    bool connected() const { return fd >= 0; }

    // The reply's lines, the last one included; empty when none came in time.
    std::vector<std::string> command(const std::string& line, int timeoutMs = 5000)
    {
        std::vector<std::string> lines;
        if (fd < 0)
            return lines;
        std::string request = line + "\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return lines;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto end = pending.find('\n');
            while (end != std::string::npos) {
                std::string got = pending.substr(0, end);
                pending.erase(0, end + 1);
                lines.push_back(got);
                if (got == "OK" || got.rfind("OK ", 0) == 0 || got.rfind("ERROR", 0) == 0 ||
                    got.rfind("TIMEOUT", 0) == 0)
                    return lines;
                end = pending.find('\n');
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd polled{fd, POLLIN, 0};
            if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buffer[4096];
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return {};
            pending.append(buffer, static_cast<size_t>(got));
        }
    }

    // The reply as one text, lines joined with line feeds.
    std::string text(const std::string& line, int timeoutMs = 5000)
    {
        std::string joined;
        for (const auto& got : command(line, timeoutMs))
            joined += got + "\n";
        return joined;
    }

    bool ok(const std::string& line)
    {
        auto lines = command(line);
        return !lines.empty() && lines.back().rfind("OK", 0) == 0;
    }

private:
    int fd = -1;
    std::string pending;
};

// The driver program run directly (not through the enumerator); ended by
// SIGTERM, and by its id when it does not end within five seconds.
class StandInDriverProcess {
public:
    StandInDriverProcess(const std::string& folder, std::vector<std::string> extra = {})
        : devicePath(folder + "/vhci.sock"), controlPath(folder + "/vhci.ctl"), statusPath(folder + "/vhci.status"),
          child(programLine(extra), testing_support::ChildProcess::Pipes::None)
    {
        if (!child.started())
            return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        struct stat info { };
        while (::stat(controlPath.c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandInDriverProcess() { stop(); }
    StandInDriverProcess(const StandInDriverProcess&) = delete;
    StandInDriverProcess& operator=(const StandInDriverProcess&) = delete;

    bool running() const { return child.started(); }
    void stop()
    {
        child.signal(SIGTERM);
        child.end(std::chrono::seconds(5));
    }

    const std::string devicePath;
    const std::string controlPath;
    const std::string statusPath;

private:
    std::vector<std::string> programLine(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> args = {
            standInDriverProgram(), "--device", devicePath, "--control", controlPath, "--status", statusPath};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    testing_support::ChildProcess child;
};

} // namespace device_test
