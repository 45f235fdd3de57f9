/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The child gets the
 * write end; the parent reads up to a newline, then sets DISPLAY and the toolkit variables in its
 * own environment. A failed start goes through stop(), which ends and reaps the child.
 */
#include "tests/support/gui/XvfbServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

namespace {
// Generous: Xvfb comes up in well under a second on an idle machine.
constexpr auto kStartLimit = std::chrono::seconds(30);

[[noreturn]] void execXvfb(int writeFd, int width, int height)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string fd = std::to_string(writeFd);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
}
} // namespace

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        failure = "pipe failed";
        return false;
    }
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        execXvfb(fds[1], width, height);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so if Xvfb exits early the read meets end of file
    // instead of waiting out the limit.
    const bool up = pid > 0 && readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (!up) {
        stop();
        return false;
    }
    ::setenv("DISPLAY", displayName.c_str(), 1);
    // The toolkit must talk X11 to this server, whatever the caller's session.
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

bool XvfbServer::readDisplayNumber(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::string number;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 200 ms at a time so that the deadline is checked again; after an
        // interrupted call revents is still 0 and the loop goes on.
        if (::poll(&p, 1, 200) < 0 && errno != EINTR)
            break;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            break;
        if (c == '\n') {
            // The characters 9, 9 and a newline give ":99".
            displayName = ":" + number;
            return !number.empty();
        }
        number += c;
    }
    failure = "Xvfb did not report a display (is the package xvfb installed?)";
    return false;
}

void XvfbServer::stop()
{
    // kill with -1 would signal every process it may reach, so a pid of -1 (not started, already
    // stopped, or a failed fork) must skip this.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
    displayName.clear();
}

} // namespace testing_support
