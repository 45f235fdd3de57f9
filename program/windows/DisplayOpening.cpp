/*
 * Starts the toolkit for a windowed application and turns a failure into a message and an exit
 * code.
 */
#include "program/windows/DisplayOpening.h"

#include "contract/ProductIdentity.h"
#include "contract/StartupState.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* namedDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        // A variable set to nothing counts as unset.
        if (value && *value)
            return value;
    }
    return "";
}
} // namespace

bool openDisplay(wxApp& application, int& argc, wxChar** argv)
{
    // The qualified name bypasses virtual dispatch: the overrides of Initialize call this
    // function, so a plain call would recurse without end.
    if (application.wxApp::Initialize(argc, argv))
        return true;
    std::fprintf(stderr, "%s: cannot open the display \"%s\": no windows can be shown\n", kProductDisplayName,
                 namedDisplay());
    startupState.exitCode = StartupState::kExitFailed;
    return false;
}
