#pragma once
// The program started again, normally, after new settings: with the
// configuration switch and the log target this run was given, so that the
// new run reads the same file and logs where this one did. A start that
// fails is logged and otherwise not reported: the process ends all the same.

#include <wx/string.h>

#include <string>
#include <vector>

class ProgramRelaunch {
public:
    // The program and, when this run was given them, its configuration
    // switch and its log target.
    static std::vector<std::string> normalArguments(const wxString& program, const wxString& configSwitch,
                                                    const wxString& logTarget);

    // The running program's own executable.
    static wxString ownProgram();

    static bool startNormal(const wxString& configSwitch, const wxString& logTarget);
};
