/*
 * Starts the running executable again, either as a normal run or elevated to install the service.
 * Both ways build an argument list, pass it to the platform layer and log a failure; nothing here
 * waits for the new process or ends the current one.
 */
#include "app/ProgramRelaunch.h"

#include "platform/DetachedProgram.h"

#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {
bool logged(bool started, const std::string& error, const char* what)
{
    if (!started)
        wxLogError("The %s could not be started: %s", what, wxString::FromUTF8(error.c_str()));
    return started;
}
} // namespace

std::vector<std::string> ProgramRelaunch::normalArguments(const wxString& program, const wxString& configSwitch)
{
    // The program's own path comes first, in the place of argv[0]. With an empty switch the new
    // run gets no --config argument at all.
    std::vector<std::string> arguments = {program.utf8_string()};
    if (!configSwitch.empty())
        arguments.push_back("--config=" + configSwitch.utf8_string());
    return arguments;
}

std::vector<std::string> ProgramRelaunch::installServiceArguments(const wxString& program, const wxString& configPath)
{
    // Unlike the normal run, -c and its path are passed even when the path is empty.
    return {program.utf8_string(), "-i", "-c", configPath.utf8_string()};
}

wxString ProgramRelaunch::ownProgram()
{
    return wxStandardPaths::Get().GetExecutablePath();
}

bool ProgramRelaunch::startNormal(const wxString& configSwitch)
{
    std::string error;
    bool started = platform::startDetached(normalArguments(ownProgram(), configSwitch), error);
    return logged(started, error, "program's new run");
}

bool ProgramRelaunch::startElevatedInstallService(const wxString& configPath)
{
    std::string error;
    bool started = platform::startDetachedElevated(installServiceArguments(ownProgram(), configPath), error);
    return logged(started, error, "service installation");
}
