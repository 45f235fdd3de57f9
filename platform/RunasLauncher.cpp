#include "platform/RunasLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
const char* const kPkexec = "/usr/bin/pkexec";
const char* const kSudo = "/usr/bin/sudo";

// The program as an absolute path: as given when it names a folder, else
// the first executable of that name on PATH.
std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return program[0] == '/' ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        size_t end = folders.find(':', from);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(from, end - from);
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate = folder + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        from = end + 1;
    }
    return std::string();
}
} // namespace

std::vector<std::string> RunasLauncher::commandFor(const std::string& program,
                                                   const std::vector<std::string>& parameters)
{
    std::string resolved = resolveProgram(program);
    if (resolved.empty())
        return {};
    std::vector<std::string> line;
    if (::geteuid() != 0) {
        if (::access(kPkexec, X_OK) == 0)
            line = {kPkexec};
        else if (::access(kSudo, X_OK) == 0)
            line = {kSudo, "-n", "--"};
        else
            return {};
    }
    line.push_back(resolved);
    line.insert(line.end(), parameters.begin(), parameters.end());
    return line;
}

bool RunasLauncher::launch(const std::string& program, const std::vector<std::string>& parameters)
{
    const std::vector<std::string> line = commandFor(program, parameters);
    if (line.empty())
        return false;
    std::vector<char*> argv;
    for (const std::string& word : line)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Two forks: the middle child ends at once and is reaped here, so the
    // program belongs to nobody and leaves no zombie. Between fork and exec
    // only calls that are safe in a child of a threaded process.
    const pid_t middle = ::fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            int input = ::open("/dev/null", O_RDONLY);
            if (input >= 0 && input != STDIN_FILENO) {
                ::dup2(input, STDIN_FILENO);
                ::close(input);
            }
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
