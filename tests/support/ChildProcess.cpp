#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(std::vector<std::string> argv, Pipes pipes)
{
    if (!argv.empty() && !spawn(argv, pipes))
        pid = -1;
}

ChildProcess::~ChildProcess()
{
    end();
}

bool ChildProcess::spawn(std::vector<std::string>& argv, Pipes pipes)
{
    std::vector<char*> raw;
    for (std::string& arg : argv)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (pipes == Pipes::None)
        return ::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) == 0;

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const bool spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    return spawned;
}

bool ChildProcess::running()
{
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == 0)
        return true;
    if (waited == pid)
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    pid = -1;
    return false;
}

bool ChildProcess::write(const std::string& text)
{
    return toChild >= 0 && ::write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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
    fd = -1;
}

} // namespace testing_support
