#include "tests/support/ThreadWaits.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

namespace {

std::string taskFile(pid_t thread, const char* name)
{
    return "/proc/self/task/" + std::to_string(thread) + "/" + name;
}

// The state letter of the thread's stat line: the field after the command
// name, which is in parentheses and may hold spaces of its own.
char threadState(pid_t thread)
{
    std::ifstream in(taskFile(thread, "stat"));
    std::string line;
    if (!std::getline(in, line))
        return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return 0;
    return line[close + 2];
}

// The syscall file: the number and six arguments in hexadecimal while the
// thread is in a call, "running" or "-1 ..." otherwise.
bool readCall(pid_t thread, BlockedCall& call)
{
    std::ifstream in(taskFile(thread, "syscall"));
    std::string line;
    if (!std::getline(in, line))
        return false;
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word) || word == "running")
        return false;
    char* end = nullptr;
    call.number = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || call.number < 0)
        return false;
    for (unsigned long& argument : call.arguments) {
        if (!(fields >> word))
            return false;
        argument = std::strtoul(word.c_str(), nullptr, 16);
    }
    return true;
}

} // namespace

pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return ids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id > 0)
            ids.insert(static_cast<pid_t>(id));
    }
    ::closedir(dir);
    return ids;
}

bool sleepingInCall(pid_t thread, BlockedCall& call)
{
    // The state first, then the call, then the state again: a thread that
    // woke between the two reads is not taken for one that sleeps.
    if (threadState(thread) != 'S')
        return false;
    if (!readCall(thread, call))
        return false;
    return threadState(thread) == 'S';
}

bool waitUntilBlocked(pid_t thread, const std::function<bool(const BlockedCall&)>& accepts,
                      std::chrono::milliseconds limit)
{
    return waitUntil(
        [&] {
            BlockedCall call;
            return sleepingInCall(thread, call) && accepts(call);
        },
        limit);
}

bool waitUntilBlockedIn(pid_t thread, long number, std::chrono::milliseconds limit)
{
    return waitUntilBlocked(
        thread, [number](const BlockedCall& call) { return call.number == number; }, limit);
}

bool timedFutexWait(const BlockedCall& call)
{
    return call.number == SYS_futex && call.arguments[3] != 0;
}

pid_t newThreadBlocked(const std::set<pid_t>& known, const std::function<bool(const BlockedCall&)>& accepts)
{
    for (pid_t thread : threadIds()) {
        BlockedCall call;
        if (known.count(thread) == 0 && sleepingInCall(thread, call) && accepts(call))
            return thread;
    }
    return 0;
}

bool threadGone(pid_t thread)
{
    return ::access(taskFile(thread, "stat").c_str(), F_OK) != 0;
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testing_support
