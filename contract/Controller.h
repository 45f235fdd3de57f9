#pragma once
// The front end through which the engine talks to its user: the main window
// in the windowed shapes, a log in the service. The application makes one at
// start-up, calls showInitialWindow as the last step of start-up, and
// shutdown right before it deletes the controller.

#include <wx/event.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class Application;

class Controller : public wxEvtHandler {
public:
    Controller(const wxString& logTarget, Application* application, bool adminMode);
    ~Controller() override;

    // Shows whatever the front end shows first.
    virtual void showInitialWindow() = 0;
    // Releases everything the front end has bound or opened, so that no
    // event reaches it once it is deleted.
    virtual void shutdown() = 0;
    // The first step of the owner's end: ends every window that runs a loop
    // of its own (modal dialogs, message boxes, prompts, pickers) and opens
    // none from now on. True when none is open, so that shutdown may follow
    // at once; false when some were: `resume` is then queued once the last
    // one has closed and the code that opened it has returned, and the
    // owner tries again from there, since shutdown run inside such a loop
    // would destroy windows that the loop still uses.
    virtual bool endModalWindows(std::function<void()> resume);

    // A yes-or-no question to the person, wxYES or wxNO; style adds the
    // default button and the icon. Only a front end with windows can ask:
    // the others answer no, and the engine decides first whom it asks.
    virtual int askYesNo(const wxString& text, long style);
    // A secret asked of the person (the TLS client key's password); false
    // when none was given or nobody can be asked.
    virtual bool askPassword(const wxString& prompt, wxString* answer);

protected:
    // Empty, a file path, or "OSEventLog"; the log window shows it.
    wxString logTarget;
    // The application that owns this controller; not owned here.
    Application* application;
    bool adminMode;
};

// Makes the controller of a windowed shape from the log target (or another
// name for the log window), the application and the administrator mode. The
// windows sit above the engine, so the program, which links them, hands the
// engine this maker.
using ControllerMaker =
    std::function<std::unique_ptr<Controller>(const wxString& logTarget, Application* application, bool adminMode)>;
