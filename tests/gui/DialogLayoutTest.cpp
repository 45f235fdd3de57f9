// Every dialog of the server and settings windows without its layout: the
// failure is logged and the constructor returns without showing anything or
// touching a control that is not there.

#include "gui/dialogs/ManageIgnoresDialogController.h"
#include "gui/dialogs/ReverseClientsDialogController.h"
#include "gui/dialogs/ServerPropertiesController.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "foundation/Language.h"
#include "foundation/layouts/UserInterfaceLayout.h"
#include "payloads/ConnectionEvent.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <functional>

using namespace testing_support;

namespace {

// Counts the dialogs shown modally and the error records logged meanwhile.
class Watch : public wxModalDialogHook, public wxLog {
public:
    // Becomes the active log target and a modal hook for as long as it lives. The test makes a new
    // one for each dialog, so both counts start from nothing.
    Watch() : previous(wxLog::SetActiveTarget(this)) { Register(); }
    ~Watch() override
    {
        Unregister();
        // The log does not own this stack object, so the earlier target must be back before it is
        // destroyed.
        wxLog::SetActiveTarget(previous);
    }
    int shown = 0;
    std::vector<wxString> errors;

protected:
    int Enter(wxDialog*) override
    {
        ++shown;
        // Any result other than wxID_NONE keeps the dialog from opening, so one shown by mistake
        // is counted and does not block the test.
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override { }
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        // Lower levels are more severe in wxLog, so this keeps errors and fatal errors and drops
        // warnings.
        if (level <= wxLOG_Error)
            errors.push_back(text);
    }

private:
    wxLog* previous;
};

} // namespace

TEST(DialogLayouts, AMissingLayoutIsLoggedAndNothingIsShown)
{
    InMemoryApplication app;
    ConnectionEvent item;
    item.connectionId = 3;
    // Each entry pairs a layout's name, looked for in the log, with a function that builds and
    // destroys its controller.
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"serverPropertiesDialog", [&] { ServerPropertiesController c(&app, nullptr, item); }},
        {"reverseClientsDialog", [&] { ReverseClientsDialogController c(nullptr, false, "SER"); }},
        {"manageIgnoresDialog", [&] { ManageIgnoresDialogController c(nullptr, 3); }},
        {"settingsDialog", [&] { SettingsDialogController c(nullptr, &app); }},
        {"specifyHubsDialog", [&] { SpecifyHubsDialogController c(nullptr, &app); }},
    };
    // The resources are shared by the whole process, so they are loaded again at the end for the
    // tests that follow.
    ASSERT_TRUE(wxXmlResource::Get()->Unload("memory:UserInterface.xrc"));
    {
        EventRecorder recorder;
        for (const auto& d : dialogs) {
            Watch watch;
            d.second();
            wxLog::FlushActive();
            EXPECT_EQ(watch.shown, 0) << d.first;
            // Both texts must be in the same record; the name alone could come from the resource
            // system's own error.
            const bool logged = std::any_of(watch.errors.begin(), watch.errors.end(), [&](const wxString& e) {
                return e.find(d.first) != wxString::npos && e.find("not shown") != wxString::npos;
            });
            EXPECT_TRUE(logged) << d.first;
        }
        pumpPending();
        EXPECT_TRUE(recorder.events().empty()) << "no request leaves a dialog that was not shown";
    }
    loadUserInterface();
    // The controllers given the application must not have stored any setting, neither when built
    // nor when destroyed.
    EXPECT_TRUE(app.writes.empty());
}
