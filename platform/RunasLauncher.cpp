/*
 * Builds the command for an elevated start and launches it detached. The program is first resolved
 * to an absolute path, then the parameters are appended and the whole line is wrapped for root's
 * rights; an unresolved program ends the launch before anything starts.
 */
#include "platform/RunasLauncher.h"

#include "platform/ProgramRun.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {
// The program as an absolute path: as given when it names a folder, else
// the first executable of that name on PATH.
std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    // A relative path with a folder in it, such as "bin/tool", is refused rather than looked up.
    if (program.find('/') != std::string::npos)
        return program[0] == '/' ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    // With "/usr/bin:/bin" (13 characters) from goes 0, 9, 14, and 14 ends the loop.
    while (from <= folders.size()) {
        size_t end = folders.find(':', from);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(from, end - from);
        // Empty and relative PATH entries would depend on the current folder, so they are skipped.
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
    std::vector<std::string> line{resolved};
    line.insert(line.end(), parameters.begin(), parameters.end());
    return elevatedCommand(line);
}

bool RunasLauncher::launch(const std::string& program, const std::vector<std::string>& parameters)
{
    const std::vector<std::string> line = commandFor(program, parameters);
    return !line.empty() && startDetached(line) == 0;
}

} // namespace platform
