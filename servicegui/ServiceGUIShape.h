#pragma once
// The service GUI's application object: the toolkit's application class
// first, then the service GUI. Windowed, with the main window, where a
// display is there (the windows' module makes that form, with message boxes
// for the notices); without one the console form runs the same session with
// the console controller.

#include "servicegui/ServiceGUIApplication.h"

#include <wx/app.h>
#include <wx/log.h>

#include <type_traits>

template <class ToolkitBase>
class ServiceGUIShape : public ToolkitBase, public ServiceGUIApplication {
public:
    static constexpr bool kWindowed = std::is_base_of_v<wxApp, ToolkitBase>;

    ServiceGUIShape() : ServiceGUIApplication(this) { }

    // This shape is started without arguments: nothing to parse.
    bool OnInit() override
    {
        // The console controller logs the message boxes at info level; here
        // a person reads them.
        if constexpr (!kWindowed)
            wxLog::SetVerbose(true);
        // The service keeps the log; this process's own records go to the
        // standard error stream in both forms, never into boxes of the
        // toolkit's that would stand over the window.
        if constexpr (kWindowed)
            delete wxLog::SetActiveTarget(new wxLogStderr);
        installEndSessionHandler();
        return onInit();
    }
};
