// The window tests' program: a private X server, then the toolkit's windowed
// application object, then the tests, run inside an active event loop so
// that modal dialogs, timers and queued thread events behave as in the
// program. The window layouts are loaded as the program loads them. Every
// test ends with the suite's check for programs it left running.
#include "foundation/Language.h"
#include "foundation/layouts/UserInterfaceLayout.h"
#include "tests/support/LeftProcessGuard.h"
#include "tests/support/gui/XvfbServer.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
// The windowed toolkit shows a failed assertion in a dialog, which nobody
// here can answer: it becomes a test failure instead.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":" << line;
}

class WindowTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    int OnRun() override
    {
        std::unique_ptr<wxEventLoopBase> loop(CreateMainLoop());
        wxEventLoopActivator activate(loop.get());
        // The tests read the English texts; a test of another language sets it.
        setLanguage("EN-US");
        loadUserInterface();
        result = RUN_ALL_TESTS();
        return result;
    }
    int result = 1;
};
} // namespace

int main(int argc, char** argv)
{
    ::setenv("ZR_PEER_DIR", ZR_DEFAULT_PEER_DIR, 0);
    ::setenv("ZR_SOURCE_DIR", ZR_DEFAULT_SOURCE_DIR, 0);
    ::setenv("ZR_BINARY_DIR", ZR_DEFAULT_BINARY_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::LeftProcessGuard::install();
    testing_support::XvfbServer display;
    if (!display.start()) {
        std::fprintf(stderr, "window tests: %s\n", display.error().c_str());
        return 2;
    }
    auto* app = new WindowTestApp;
    wxApp::SetInstance(app);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "window tests: the toolkit did not start on %s\n", display.display().c_str());
        return 2;
    }
    app->SetAppName("zrclient-tests");
    wxSetAssertHandler(failOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Max);
    app->CallOnInit();
    const int result = app->OnRun();
    app->OnExit();
    wxEntryCleanup();
    return result;
}
