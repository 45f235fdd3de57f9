#pragma once
// The program started again, normally, after new settings: with the
// configuration switch this run was given, so that the new run reads the
// same file. A start that fails is logged and otherwise not reported: the
// process ends all the same.

#include <wx/string.h>

#include <string>
#include <vector>

class ProgramRelaunch {
public:
    // The program and, when this run was given one, its configuration
    // switch.
    static std::vector<std::string> normalArguments(const wxString& program, const wxString& configSwitch);

    // The running program's own executable.
    static wxString ownProgram();

    static bool startNormal(const wxString& configSwitch);
};
