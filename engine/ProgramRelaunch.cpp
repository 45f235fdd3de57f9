/*
 * Starts a fresh run of this executable from a list of arguments whose first element is the
 * program path. Only the configuration switch and the log target are carried over; nothing else
 * about the present run is added.
 */
#include "engine/ProgramRelaunch.h"

#include "platform/ProgramRun.h"

#include <wx/log.h>
#include <wx/stdpaths.h>

std::vector<std::string> ProgramRelaunch::normalArguments(const wxString& program, const wxString& configSwitch,
                                                          const wxString& logTarget)
{
    std::vector<std::string> arguments = {program.utf8_string()};
    // Switch and value travel as one list element, and an empty value adds no element at all.
    if (!configSwitch.empty())
        arguments.push_back("--config=" + configSwitch.utf8_string());
    if (!logTarget.empty())
        arguments.push_back("--log=" + logTarget.utf8_string());
    return arguments;
}

wxString ProgramRelaunch::ownProgram()
{
    return wxStandardPaths::Get().GetExecutablePath();
}

bool ProgramRelaunch::startNormal(const wxString& configSwitch, const wxString& logTarget)
{
    uint32_t error = platform::startDetached(normalArguments(ownProgram(), configSwitch, logTarget));
    if (error != 0)
        wxLogError("The program's new run could not be started, error %u", static_cast<unsigned>(error));
    return error == 0;
}
