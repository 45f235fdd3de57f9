// Every test program runs on a toolkit application object, as the client does,
// so that thread events queue and deliver exactly as in the program.
#include "tests/support/LeftProcessGuard.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <clocale>
#include <cstdlib>

namespace {
class TestConsoleApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    ::setenv("ZR_PEER_DIR", ZR_DEFAULT_PEER_DIR, 0);
    ::setenv("ZR_SOURCE_DIR", ZR_DEFAULT_SOURCE_DIR, 0);
    ::setenv("ZR_BINARY_DIR", ZR_DEFAULT_BINARY_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::LeftProcessGuard::install();
    wxApp::SetInstance(new TestConsoleApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    wxAppConsole::GetInstance()->SetAppName("zrclient-tests");
    // Log records go to standard error, so that a failing test shows them.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Max);
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
