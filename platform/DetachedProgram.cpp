/*
 * Launches a program through two forks, so that it is no direct child of this process and leaves
 * no zombie here. The caller reaps the short-lived middle process, then reads the report pipe: an
 * errno value means the start failed, end of file means exec took place.
 */
#include "platform/DetachedProgram.h"

#include "platform/ProgramRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
// Runs in the forked child, so only calls that are safe after fork in a
// process with threads: the grandchild is the program; its start error
// travels back over the pipe, which closes on a successful exec.
[[noreturn]] void runGrandchild(char* const* argv, int reportFd)
{
    ::setsid();
    // As the grandchild does not lead the new session, opening a terminal cannot give it a
    // controlling one.
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            int err = errno;
            (void)!::write(reportFd, &err, sizeof(err));
        }
        ::_exit(0);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ::execve(argv[0], argv, environ);
    int err = errno;
    (void)!::write(reportFd, &err, sizeof(err));
    ::_exit(127);
}
} // namespace

bool startDetached(const std::vector<std::string>& arguments, std::string& error)
{
    error.clear();
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '/') {
        error = "the program is not named by an absolute path";
        return false;
    }
    // The vector is built before the fork, since allocating in the child of a threaded process
    // could block on a lock nobody releases.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        runGrandchild(argv.data(), report[1]);
    }
    // Saved now because close may overwrite errno. The write end must be closed here too, or the
    // read below would never see end of file.
    int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        error = std::strerror(forkError);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int startError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &startError, sizeof(startError));
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(startError))) {
        error = std::strerror(startError);
        return false;
    }
    return true;
}

// The rewritten command passes the same absolute-path check, and success means only that its first
// program was executed.
bool startDetachedElevated(const std::vector<std::string>& arguments, std::string& error)
{
    return startDetached(elevatedCommand(arguments), error);
}

} // namespace platform
