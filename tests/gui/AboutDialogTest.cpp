// The About dialog: what it shows, its Statistics button in each shape, and
// the statistics request it posts only after it has closed.
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Resources.h"
#include "gui/about/AboutController.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <string>

using namespace testing_support;

namespace {
// Holds copies of what ReadAboutDialog finds while the dialog is open, so the tests can compare
// them after the modal loop has ended. The licence position starts at -1, which lets a later 0
// prove that the insertion point was really read.
struct Seen {
    bool statisticsShown = false;
    wxString application;
    wxString description;
    wxString website;
    wxString url;
    wxString licence;
    long licencePosition = -1;
};

// Reads the dialog's controls back and closes it with its Close button's id.
class ReadAboutDialog : public wxExpectModalBase<wxDialog, ReadAboutDialog> {
public:
    explicit ReadAboutDialog(Seen& seen) : seen(seen) { }

protected:
    // The hook calls this in place of showing the dialog, and the returned id becomes the result
    // of ShowModal. The method is const but may still write through the reference member.
    int OnInvoked(wxDialog* dialog) const override
    {
        seen.statisticsShown = XRCCTRL(*dialog, "statisticsButton", wxButton)->IsShown();
        seen.application = XRCCTRL(*dialog, "applicationLabel", wxStaticText)->GetLabel();
        seen.description = XRCCTRL(*dialog, "descriptionLabel", wxStaticText)->GetLabel();
        seen.website = XRCCTRL(*dialog, "websiteLabel", wxHyperlinkCtrl)->GetLabel();
        seen.url = XRCCTRL(*dialog, "websiteLabel", wxHyperlinkCtrl)->GetURL();
        auto* licence = XRCCTRL(*dialog, "licenseTextBox", wxTextCtrl);
        seen.licence = licence->GetValue();
        seen.licencePosition = licence->GetInsertionPoint();
        return wxID_OK;
    }

private:
    // Must outlive the expectation, so each test declares its Seen before the wxTEST_DIALOG line.
    Seen& seen;
};
} // namespace

TEST(AboutDialog, ShowsNameVersionSiteAndLicenceAndClosePostsNothing)
{
    InMemoryApplication application;
    EventRecorder recorder;
    Seen seen;
    // The constructor runs the dialog modally, so the controller has to be built inside the macro,
    // where the expectation is active.
    wxTEST_DIALOG(AboutController about(nullptr, &application);
                  EXPECT_FALSE(about.statisticsRequested()), ReadAboutDialog(seen));
    EXPECT_TRUE(seen.statisticsShown);
    EXPECT_EQ(seen.application, "Tamsel USB Share Client 5.1.3");
    EXPECT_EQ(seen.description, "Tamsel USB Share Client");
    EXPECT_EQ(seen.website, kProductWebsite);
    EXPECT_EQ(seen.url, kProductWebsite);
    EXPECT_FALSE(seen.licence.empty());
    EXPECT_EQ(seen.licence, getResource("license.txt"));
    EXPECT_EQ(seen.licencePosition, 0);
    // Posted events arrive only when the queue runs. Without the pump, a count of 0 would prove
    // nothing.
    pumpPending();
    EXPECT_EQ(recorder.count(EVT_ID_SHOW_STATISTICS), 0u);
}

TEST(AboutDialog, TheServiceGuiHasNoStatisticsButton)
{
    InMemoryApplication application;
    application.serviceGuiMark = true;
    Seen seen;
    wxTEST_DIALOG(AboutController about(nullptr, &application), ReadAboutDialog(seen));
    EXPECT_FALSE(seen.statisticsShown);
}

TEST(AboutDialog, StatisticsClosesTheDialogAndThenAsksForTheViewer)
{
    InMemoryApplication application;
    EventRecorder recorder;
    // Starts as true so that the check at the end fails if the timer never gets as far as a click.
    bool postedWhileOpen = true;
    std::string screenshot;
    // Clicks Statistics once the dialog is on screen, as a person would (again
    // if a click went astray); gives up after the one generous limit.
    wxTimer clicker;
    int ticks = 0;
    clicker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The controller's constructor blocks in the modal loop, so the timer finds the dialog by
        // its window name. Ticks before it is on screen are not counted.
        auto* dialog = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("aboutDialog"));
        if (!dialog || !dialog->IsShownOnScreen())
            return;
        // 400 ticks of 50 ms are about 20 seconds. Ending the dialog here lets the constructor
        // return, so the test fails instead of hanging.
        if (++ticks > 400) {
            ADD_FAILURE() << "the Statistics click did not end the dialog";
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        // Lets ticks 1, 21, 41 and so on through, which is one click a second.
        if (ticks % 20 != 1)
            return;
        if (screenshot.empty())
            screenshot = saveScreenshot("about_dialog", dialog);
        // Read just before each click, while the dialog is certainly still open.
        postedWhileOpen = recorder.count(EVT_ID_SHOW_STATISTICS) != 0;
        auto* button = XRCCTRL(*dialog, "statisticsButton", wxButton);
        wxUIActionSimulator input;
        input.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
        input.MouseClick();
    });
    clicker.Start(50);
    {
        AboutController about(nullptr, &application);
        EXPECT_TRUE(about.statisticsRequested());
    }
    clicker.Stop();
    EXPECT_FALSE(screenshot.empty());
    EXPECT_FALSE(postedWhileOpen);
    EXPECT_TRUE(recorder.waitFor(EVT_ID_SHOW_STATISTICS));
}
