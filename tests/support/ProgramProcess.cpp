/*
 * Runs programs for tests, either to completion with both output streams captured or in the
 * background for the life of an object. runProcess first collects output until both pipes close,
 * then waits for the exit, with one deadline over both phases.
 */
#include "tests/support/ProgramProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {
using Clock = std::chrono::steady_clock;

// Does one read per call, so it should follow a poll that reported the descriptor. End of file or
// a real error clears the flag; an interrupted read leaves it set.
void drain(int fd, std::string* into, bool* open)
{
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0)
        into->append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        *open = false;
}
} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout)
{
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    auto begin = Clock::now();
    pid_t child = spawnProcess(argv, env, -1, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now; otherwise the pipes would never reach end of
    // file.
    bool outOpen = child > 0;
    bool errOpen = child > 0;
    auto deadline = begin + timeout;
    while ((outOpen || errOpen) && Clock::now() < deadline) {
        // Both pipes are watched together, so the child cannot block on one full pipe while the
        // other is read. A finished stream is passed as -1, which poll ignores.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(fds, 2, static_cast<int>(left > 0 ? left : 0)) <= 0)
            continue;
        // Any event counts, as a hang-up without data must also reach the read that sees the end.
        if (fds[0].revents)
            drain(outPipe[0], &result.out, &outOpen);
        if (fds[1].revents)
            drain(errPipe[0], &result.err, &errOpen);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (child <= 0)
        return result;
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has exited is not reported as
        // timed out, even if a descendant held the pipes open until then.
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    // Death by a signal leaves the exit code at its initial value.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env, const std::string& outputFile)
    : child(argv, ChildProcess::Pipes::None, env, outputFile)
{ }

BackgroundProcess::~BackgroundProcess()
{
    // SIGTERM goes first, giving the program the chance to shut down by itself.
    child.signal(SIGTERM);
    child.end();
}

std::string readFileText(const std::string& path)
{
    // A file that cannot be opened gives empty text, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testing_support
