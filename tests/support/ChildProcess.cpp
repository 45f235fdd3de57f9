/*
 * Starts programs with posix_spawn, talks to them over pipes and reaps them. The constructor goes
 * through spawn(), which prepares the descriptors and leaves the start to spawnProcess();
 * running() then does the non-blocking wait that waitExit() and end() build on. The methods share
 * `pid`: it is positive only while there is a child still to be waited for, and it returns to -1
 * once that is done. Nothing here locks, so an object belongs to one thread at a time.
 */
#include "tests/support/ChildProcess.h"

#include "platform/ExecVectors.h"
#include "tests/support/LeftProcessGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace testing_support {

// The caller has to wait for the returned child, or it stays a zombie.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int in, int out,
                   int err)
{
    if (argv.empty())
        return -1;
    // The char* vectors below own no text, so `args` and `envTexts` must live until posix_spawn()
    // has returned.
    std::vector<std::string> args = argv;
    std::map<std::string, std::string> marked = env;
    // Set after the caller's entries are copied, so it replaces an entry of the same name.
    marked[kTestOwnerVariable] = std::to_string(::getpid());
    std::vector<std::string> envTexts = platform::environmentWith(marked);
    std::vector<char*> argp = platform::execVector(args);
    std::vector<char*> envp = platform::execVector(envTexts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the new descriptor, so pipe ends opened with O_CLOEXEC
    // still arrive as standard streams.
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // File actions run in the order added. This one must stay last, since it closes the
    // descriptors the dup2 actions copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A group of its own: nothing aimed at the test program's group reaches
    // it, and what it leaves behind is found by the mark, not by the group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own id; it counts only with the SETPGROUP flag above.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const bool spawned = ::posix_spawn(&child, argp[0], &actions, &attributes, argp.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned ? child : -1;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, Pipes pipes, const std::map<std::string, std::string>& env,
                           const std::string& outputFile)
{
    if (!argv.empty() && !spawn(argv, pipes, env, outputFile))
        pid = -1;
}

ChildProcess::~ChildProcess()
{
    end();
}

bool ChildProcess::spawn(const std::vector<std::string>& argv, Pipes pipes,
                         const std::map<std::string, std::string>& env, const std::string& outputFile)
{
    if (pipes == Pipes::None) {
        int out = outputFile.empty() ? -1 : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (!outputFile.empty() && out < 0)
            return false;
        // Output and error share one descriptor. The child has its own copies after the start, so
        // ours is closed whether or not it succeeded.
        pid = spawnProcess(argv, env, -1, out, out);
        closeFd(out);
        return pid > 0;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // The child's ends are closed here afterwards: while this process held out[1], readLine()
    // would never see the end of the output. Our two ends are kept even after a failed start, and
    // end() closes them.
    pid = spawnProcess(argv, env, in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    return pid > 0;
}

bool ChildProcess::running()
{
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == 0)
        return true;
    // An exit with 3 gives 3, an end by SIGKILL (9) gives 137. If waitpid() fails, the status
    // stays as it was.
    if (waited == pid)
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // Once reaped, the id may be given to another process, so it must not be signalled or waited
    // for again.
    pid = -1;
    return false;
}

bool ChildProcess::write(const std::string& text)
{
    // A single write call; a short count returns false although part of the text may have gone
    // out.
    return toChild >= 0 && ::write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    // Fixed once, so output trickling in without a line feed can't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the time and the pipe, so lines already read are returned even with a
        // zero timeout. After reading "a\nb" the call returns "a" and keeps "b" for the next one.
        const auto end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fromChild < 0 || left.count() <= 0)
            return false;
        pollfd p{fromChild, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::closeInput()
{
    closeFd(toChild);
}

void ChildProcess::signal(int number)
{
    // The check matters: kill() with -1 would signal every process this one may signal.
    if (pid > 0)
        ::kill(pid, number);
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::end(std::chrono::milliseconds grace)
{
    // The input pipe is still open during the grace, so a child that waits for end of file needs
    // closeInput() first. A false result means running() has just seen the child alive, so `pid`
    // is valid for the kill. The exit code stays -1 on this path.
    if (!waitExit(grace)) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    closeFd(toChild);
    closeFd(fromChild);
}

void ChildProcess::closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resetting the caller's variable makes a second close do nothing, instead of hitting a
    // descriptor number reused since.
    fd = -1;
}

} // namespace testing_support
