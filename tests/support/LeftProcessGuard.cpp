/*
 * Finds processes by reading /proc: each numeric directory is a candidate, and its environment
 * decides whether it belongs to this test program. The helpers at the top turn unreadable or
 * vanished files into empty results, since a process can end between two reads. The listener's
 * OnTestEnd polls that scan until nothing is left or the limit passes, then reports and kills what
 * remains.
 */
#include "tests/support/LeftProcessGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

// A /proc file of the process whole; what was read before an error. A
// process that ends while its file is read fails the read with ESRCH, which
// the standard streams turn into an exception.
std::string procText(pid_t pid, const char* file)
{
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // Read until end of file in pieces, so no size has to be known beforehand.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// The NUL-separated entries of a /proc file; empty when it cannot be read.
std::vector<std::string> procEntries(pid_t pid, const char* file)
{
    const std::string text = procText(pid, file);
    std::vector<std::string> entries;
    std::istringstream split(text);
    // Splitting at NUL keeps empty entries in the middle, while the closing NUL adds none: "a",
    // NUL, "b", NUL gives two entries.
    for (std::string entry; std::getline(split, entry, '\0');)
        entries.push_back(entry);
    return entries;
}

bool zombie(pid_t pid)
{
    // An empty or cut-off stat counts as a zombie too, so a process that is already gone gives
    // true. The last parenthesis is searched for because the command may itself contain some: in
    // "42 (my prog) Z 1" it stands at index 11 and the state at 13.
    const std::string stat = procText(pid, "stat");
    // The state follows the command's closing parenthesis.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// The process's entry for the mark's owner and platform root, when it has both.
bool readMarked(pid_t pid, const std::string& mark, MarkedProcess* process)
{
    bool owned = false;
    for (const std::string& entry : procEntries(pid, "environ")) {
        if (entry == mark)
            owned = true;
        else if (entry.rfind("ZR_PLATFORM_ROOT=", 0) == 0)
            process->platformRoot = entry.substr(entry.find('=') + 1);
    }
    // The state is read after the environment, which drops a process that became a zombie in the
    // meantime.
    if (!owned || process->platformRoot.empty() || zombie(pid))
        return false;
    process->pid = pid;
    for (const std::string& argument : procEntries(pid, "cmdline"))
        process->commandLine += (process->commandLine.empty() ? "" : " ") + argument;
    return true;
}

std::string describe(const std::vector<MarkedProcess>& processes)
{
    std::ostringstream text;
    for (const MarkedProcess& p : processes)
        text << "\n  pid " << p.pid << ": " << p.commandLine << " (platform root " << p.platformRoot << ")";
    return text.str();
}

} // namespace

std::vector<MarkedProcess> markedProcesses()
{
    // Compared with whole environment entries, so the mark of process 123 does not match that of
    // 1234.
    const std::string mark = std::string(kTestOwnerVariable) + "=" + std::to_string(::getpid());
    std::vector<MarkedProcess> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // A fresh record for each entry, because readMarked may fill in the platform root and
        // still return false, and it appends to the command line.
        MarkedProcess process;
        // Accepts names that are digits to the end, such as "1234"; "self" has no number and is
        // passed over.
        if (end != entry->d_name && *end == '\0' && readMarked(static_cast<pid_t>(pid), mark, &process))
            found.push_back(process);
    }
    ::closedir(proc);
    return found;
}

std::vector<MarkedProcess> markedProcessesLeftAfter(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<MarkedProcess> left = markedProcesses();
    // Each round scans anew, so a process started during the wait is counted as well. Even a limit
    // of zero gets one scan.
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = markedProcesses();
    }
    return left;
}

bool processEnded(pid_t pid)
{
    return zombie(pid);
}

void LeftProcessGuard::install()
{
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Release hands the printer's ownership to this function, and Append gives it back to the
    // list, which also owns the new guard. The printer is null when it was released before.
    testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new LeftProcessGuard);
    if (printer)
        listeners.Append(printer);
}

void LeftProcessGuard::OnTestEnd(const testing::TestInfo& test)
{
    // A test that leaves nothing behind costs a single scan and no sleep.
    const std::vector<MarkedProcess> left = markedProcessesLeftAfter(Limit);
    if (left.empty())
        return;
    ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                  << " left processes running (killed now):" << describe(left);
    // The mark names the test program and not the single test, so a survivor would also count
    // against the next test.
    for (const MarkedProcess& p : left)
        ::kill(p.pid, SIGKILL);
}

} // namespace testing_support
