/*
 * Starts programs by absolute path with posix_spawn, without a shell, and reports failures to
 * start as Windows codes. runProgram waits for the child and returns its status,
 * runProgramElevated puts a wrapper command in front and goes the same way, and startDetached
 * returns once the program has been spawned. The first two can be made to fail through a device
 * fault when the selector is not 0. splitCommandLine and programLiesUnder start nothing: one turns
 * a text into arguments, the other tests where a program really lies.
 */
#include "platform/ProgramRun.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/ExecVectors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
const char* const kPkexec = "/usr/bin/pkexec";
const char* const kSudo = "/usr/bin/sudo";

// EACCES or EPERM becomes ElevationRequired only for a caller that is not root, since root has
// nothing to elevate to.
uint32_t startErrorFromErrno(int err)
{
    if ((err == EACCES || err == EPERM) && ::geteuid() != 0)
        return winerr::ElevationRequired;
    return windowsErrorFromErrno(err);
}

// Only an absolute path is started: no search along PATH.
bool isAbsoluteProgram(const std::vector<std::string>& arguments)
{
    return !arguments.empty() && !arguments[0].empty() && arguments[0][0] == '/';
}

int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137. -1
    // means that no status could be had.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
} // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, uint32_t selector)
{
    ProgramRun run;
    DeviceFault fault;
    if (selector != 0 && takeDeviceFault(DeviceCall::ProgramStart, selector, &fault)) {
        run.startError = fault.error ? fault.error : winerr::FileNotFound;
        return run;
    }
    if (!isAbsoluteProgram(arguments)) {
        run.startError = winerr::FileNotFound;
        return run;
    }
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = execVector(texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets an empty input, so it cannot wait on or consume this process's own; output
    // and error stay inherited.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.startError = startErrorFromErrno(spawned);
        return run;
    }
    run.exitStatus = waitFor(child);
    return run;
}

std::vector<std::string> elevatedCommand(const std::vector<std::string>& arguments)
{
    if (::geteuid() == 0)
        return arguments;
    std::vector<std::string> elevated;
    // -n makes sudo fail rather than ask for a password, and "--" ends its options, so {"/bin/x"}
    // becomes {"/usr/bin/sudo", "-n", "--", "/bin/x"}.
    if (::access(kPkexec, X_OK) == 0)
        elevated = {kPkexec};
    else
        elevated = {kSudo, "-n", "--"};
    elevated.insert(elevated.end(), arguments.begin(), arguments.end());
    return elevated;
}

ProgramRun runProgramElevated(const std::vector<std::string>& arguments, uint32_t selector)
{
    return runProgram(elevatedCommand(arguments), selector);
}

uint32_t startDetached(const std::vector<std::string>& arguments)
{
    if (!isAbsoluteProgram(arguments))
        return winerr::FileNotFound;
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = execVector(texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the program from the terminal, whose interrupt and hangup
    // signals then do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The middle process only spawns and ends, so the program is reparented
    // away and this process never has to wait for it. Its exit status
    // carries the spawn's result (an errno value, 0 for success).
    pid_t middle = ::fork();
    // The middle process leaves through _exit, so exit handlers and copied stdio buffers are not
    // run or flushed a second time.
    if (middle == 0) {
        pid_t program = 0;
        int spawned = ::posix_spawn(&program, argv[0], &actions, &attributes, argv.data(), environ);
        ::_exit(spawned);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (middle < 0)
        return windowsErrorFromErrno(errno);
    int spawned = waitFor(middle);
    return spawned == 0 ? winerr::Success : startErrorFromErrno(spawned);
}

// Quotes group blanks and may sit inside a word: a"b c"d gives the one word ab cd, and "" gives an
// empty word. There is no escape for a quote. An unclosed quote returns false, with the words
// found so far left in *words.
bool splitCommandLine(const std::string& line, std::vector<std::string>* words)
{
    words->clear();
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words->push_back(word);
    return !quoted && !words->empty();
}

bool programLiesUnder(const std::string& program, const std::string& folder)
{
    char resolvedProgram[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    // realpath resolves links and ".." and needs both paths to exist; a failure counts as not
    // inside.
    if (!::realpath(program.c_str(), resolvedProgram) || !::realpath(folder.c_str(), resolvedFolder))
        return false;
    // The added slash lets "/opt/app" match "/opt/app/run" but not "/opt/apple/run".
    std::string inside = std::string(resolvedFolder) + "/";
    return std::string(resolvedProgram).compare(0, inside.size(), inside) == 0;
}

std::string describeRun(const ProgramRun& run)
{
    if (!run.started())
        return "could not be started (" + windowsErrorText(run.startError) + ")";
    return "exited with status " + std::to_string(run.exitStatus);
}

} // namespace platform
