// The "System Messages" window fed by log records as the in-memory log posts
// them: line format, the levels that bring it up, Copy, Clear, the redirect
// line, and the bound on its lines.
#include "contract/ThreadEvents.h"
#include "foundation/LogItemEvent.h"
#include "foundation/ShownText.h"
#include "gui/log/CustomLogViewerController.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace testing_support;

namespace {
// 2020-11-23 07:02:36 in the fixed zone of these tests.
constexpr time_t kRecordTime = 1606114956;

// Builds a record with a chosen time, set in both time fields. The seconds are widened before the
// multiplication, because 1606114956 * 1000 does not fit in 32 bits.
LogItemEvent record(unsigned level, const wxString& text, time_t when = kRecordTime)
{
    wxLogRecordInfo info;
    info.timestampMS = static_cast<wxLongLong_t>(when) * 1000;
    info.timestamp = when;
    return LogItemEvent(level, text, info);
}

void post(const LogItemEvent& item)
{
    postEvent<EVT_ID_LOG_ITEM>(appObject(), item);
}

struct LogViewerFixture : ::testing::Test {
    // Runs once before the first test of a suite. The lines show local time, so the zone is fixed
    // to UTC to get 07:02:36 on every machine, and tzset makes the changed variable take effect.
    // Suites of derived fixtures inherit it.
    static void SetUpTestSuite()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // An empty target means the log is not redirected. The frame's position and size are fixed
    // because the viewer places itself by them.
    explicit LogViewerFixture(const wxString& target = wxString())
        : parent(new wxFrame(nullptr, wxID_ANY, "main", wxPoint(100, 200), wxSize(400, 250))),
          viewer(std::make_unique<CustomLogViewerController>(parent, target))
    { }
    ~LogViewerFixture() override
    {
        // Stopped, then deleted, then the parent destroyed. One test has already stopped the
        // viewer itself by this point, so stop() must bear a second call.
        viewer->stop();
        viewer.reset();
        parent->Destroy();
        pumpPending();
    }
    wxString text() const { return viewer->textControl()->GetValue(); }
    // Presses a dialog button with simulated mouse input, so the dialog has to be on screen. It
    // does not wait for the effect; callers do that with their own condition.
    void click(const char* button)
    {
        auto* control = XRCCTRL(*viewer->dialog(), button, wxButton);
        ASSERT_NE(control, nullptr);
        wxUIActionSimulator input;
        input.MouseMove(control->ClientToScreen(wxPoint(control->GetSize().x / 2, control->GetSize().y / 2)));
        // Lets the pointer's move be handled before the press that depends on it.
        pumpPending();
        input.MouseClick();
    }

    wxFrame* parent;
    std::unique_ptr<CustomLogViewerController> viewer;
};
} // namespace

TEST_F(LogViewerFixture, ErrorLineHasTheRecordsTimeAndPrefixAndBringsTheWindowUp)
{
    EXPECT_FALSE(viewer->dialog()->IsShown());
    EXPECT_EQ(viewer->dialog()->GetSize(), wxSize(550, 250));
    // Half the parent's width to the right of its left edge and 30 above its top: 300, 170.
    EXPECT_EQ(viewer->dialog()->GetPosition(), wxPoint(100 + 400 / 2, 200 - 30));
    post(record(wxLOG_Info, "informational"));
    ASSERT_TRUE(pumpUntil([&] { return !text().empty(); }));
    EXPECT_FALSE(viewer->dialog()->IsShown()) << "an informational record leaves the window hidden";

    post(record(wxLOG_Error, "x"));
    ASSERT_TRUE(pumpUntil([&] { return viewer->dialog()->IsShownOnScreen(); }));
    // The informational line came while the window was hidden and is still there, ahead of the
    // error.
    EXPECT_EQ(text(), "2020-11-23 07:02:36 INFO  :informational\n2020-11-23 07:02:36 ERROR :x\n");
    EXPECT_FALSE(saveScreenshot("log_viewer", viewer->dialog()).empty());
}

TEST_F(LogViewerFixture, EveryLevelHasItsPrefixAndLevelsUpToWarningShowTheWindow)
{
    struct Case {
        unsigned level;
        const char* prefix;
        bool shows;
    };
    const Case cases[] = {
        {wxLOG_FatalError, "FATAL :", true}, {wxLOG_Error, "ERROR :", true}, {wxLOG_Warning, "WARN  :", true},
        {wxLOG_Message, "INFO  :", false},   {wxLOG_Info, "INFO  :", false}, {wxLOG_Debug, "INFO  :", false},
    };
    for (const Case& c : cases) {
        // Hidden before each case, so a visible window afterwards is the work of this record and
        // not of the one before.
        viewer->dialog()->Hide();
        EXPECT_EQ(CustomLogViewerController::formatLine(record(c.level, "t")),
                  wxString("2020-11-23 07:02:36 ") + c.prefix + "t\n");
        // The text grows from case to case, so a longer text is the sign that this record has
        // arrived.
        const size_t before = text().length();
        post(record(c.level, "t"));
        ASSERT_TRUE(pumpUntil([&] { return text().length() > before; }));
        // Gives a window that wrongly comes up the chance to do so before the cases that expect it
        // hidden are checked.
        pumpPending();
        EXPECT_EQ(viewer->dialog()->IsShown(), c.shows) << c.level;
    }
}

TEST_F(LogViewerFixture, CopyPutsExactlyTheTextOnTheClipboardAndClearGoesThroughTheLog)
{
    post(record(wxLOG_Warning, "first line"));
    post(record(wxLOG_Message, "second line"));
    // The warning brings the window up, and the click below needs it on screen, so the wait covers
    // both lines and the window.
    ASSERT_TRUE(pumpUntil([&] { return text().Freq('\n') == 2 && viewer->dialog()->IsShownOnScreen(); }));
    click("copyButton");
    wxString copied;
    // Opening the clipboard can fail while another client has it, and the copy may not have
    // arrived yet, so each round tries afresh. The text is kept outside the lambda for the failure
    // message.
    ASSERT_TRUE(pumpUntil([&] {
        wxTextDataObject data;
        if (!wxTheClipboard->Open())
            return false;
        const bool got = wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
        copied = data.GetText();
        return got && copied == text();
    })) << "clipboard holds: "
        << copied;

    EventRecorder recorder;
    click("clearButton");
    // The button just asks for clearing. The test then plays the log's part and posts the event
    // that empties the window.
    ASSERT_TRUE(recorder.waitFor(EVT_ID_CLEAR_LOG));
    EXPECT_FALSE(text().empty()) << "only the log's answer empties the window";
    postEvent<EVT_ID_LOG_VIEWER_CLEAR>(appObject());
    ASSERT_TRUE(pumpUntil([&] { return text().empty(); }));

    click("closeButton");
    // Close hides the dialog and does not destroy it, so the event below can show it again.
    ASSERT_TRUE(pumpUntil([&] { return !viewer->dialog()->IsShown(); }));
    postEvent<EVT_ID_SHOW_LOG_VIEWER>(appObject());
    ASSERT_TRUE(pumpUntil([&] { return viewer->dialog()->IsShown(); }));
}

TEST_F(LogViewerFixture, KeepsOnlyTheNewestLines)
{
    const size_t total = CustomLogViewerController::kMaxLines + 25;
    for (size_t i = 0; i < total; ++i)
        post(record(wxLOG_Message, wxString::Format("line %zu", i)));
    // Records arrive in posting order, so once the last is at the end, all earlier ones have been
    // handled.
    ASSERT_TRUE(pumpUntil([&] { return text().EndsWith(wxString::Format("line %zu\n", total - 1)); }));
    const wxString all = text();
    EXPECT_EQ(static_cast<size_t>(all.Freq('\n')), CustomLogViewerController::kMaxLines);
    EXPECT_TRUE(all.StartsWith("2020-11-23 07:02:36 INFO  :line 25\n")) << all.substr(0, 80);
}

// A record of megabytes (a server's long notice, logged whole) is one line
// of what a window can show.
TEST_F(LogViewerFixture, AHugeRecordIsShownCut)
{
    // About four million characters, posted as a single record.
    const wxString huge(wxT('h'), 4u << 20);
    post(record(wxLOG_Message, huge));
    post(record(wxLOG_Message, "after"));
    ASSERT_TRUE(pumpUntil([&] { return text().EndsWith("after\n"); }));
    const wxString all = text();
    EXPECT_TRUE(all.StartsWith("2020-11-23 07:02:36 INFO  :hhhh")) << all.substr(0, 80);
    // The mark stands where the record was cut, and the line still ends with its newline, so the
    // next record starts on a line of its own.
    EXPECT_TRUE(all.EndsWith("[...]\n2020-11-23 07:02:36 INFO  :after\n")) << all.Right(80);
    // The second line takes 33 of the 40 extra characters, which leaves 7 for what the cut line
    // may have beyond its bound.
    EXPECT_LE(all.length(), CustomLogViewerController::kMaxLineChars + 40);
}

// Huge records cannot fill the window either: a line is cut at its bound
// with a mark, and the window keeps at most its bound of characters, the
// oldest lines dropped.
TEST_F(LogViewerFixture, KeepsAtMostItsBoundOfCharacters)
{
    // As many lines as fill the window when each is cut at its bound, plus 20 so that the oldest
    // must go.
    const size_t lines = CustomLogViewerController::kMaxChars / CustomLogViewerController::kMaxLineChars + 20;
    wxString words;
    // Each record gets at least 32768 characters; the test counts on that being more than one line
    // may hold.
    while (words.length() < (32u << 10))
        words += "a few words ";
    for (size_t i = 0; i < lines; ++i)
        post(record(wxLOG_Message, wxString::Format("%zu ", i) + words));
    post(record(wxLOG_Message, "last"));
    ASSERT_TRUE(pumpUntil([&] { return text().EndsWith("last\n"); }));
    const wxString all = text();
    EXPECT_LE(all.length(), CustomLogViewerController::kMaxChars);
    // The lower limit shows that dropping stops soon after the text fits: at most about two lines'
    // worth of room is left unused.
    EXPECT_GT(all.length(), CustomLogViewerController::kMaxChars - 2 * CustomLogViewerController::kMaxLineChars);
    // The words contain no bracket, so each one found belongs to a cut line. The short closing
    // line has none, which accounts for the one added.
    EXPECT_EQ(all.Freq('[') + 1, all.Freq('\n')) << "every long line cut with a mark";
    EXPECT_EQ(all.Find(" :0 a few"), wxNOT_FOUND) << "the oldest lines go";
}

TEST_F(LogViewerFixture, AfterStopNoRecordReachesTheWindow)
{
    viewer->stop();
    // An error, because that level would both add text and bring the window up.
    post(record(wxLOG_Error, "late"));
    EventRecorder recorder;
    // Posted after the late record, so once the recorder has seen this event, the record has had
    // its turn in the queue as well.
    postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
    ASSERT_TRUE(recorder.waitFor(EVT_ID_SHOW_MAIN_WINDOW));
    EXPECT_TRUE(text().empty());
    EXPECT_FALSE(viewer->dialog()->IsShown());
}

TEST(LogViewer, OutlivesNothingWhenTheMainFrameIsDestroyedFirst)
{
    // The controller's shutdown destroys the main frame (and the viewer's
    // window with it), then stops the viewer, and deletes it last.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    auto viewer = std::make_unique<CustomLogViewerController>(frame, wxString());
    // Deleted directly, not through the deferred Destroy, so the viewer's window is already gone
    // at the next line. The controller must notice that and give null, not a dangling pointer.
    delete frame;
    EXPECT_EQ(viewer->dialog(), nullptr);
    // With the window gone, showing and stopping must both do nothing harmful.
    viewer->showLogViewer();
    viewer->stop();
    viewer.reset();
}

namespace {
struct RedirectedLogFixture : LogViewerFixture {
    // Passes a target on to the base fixture; the rest of its setup and teardown stays the same.
    RedirectedLogFixture() : LogViewerFixture("/var/log/zrclient.log") { }
};
} // namespace

TEST_F(RedirectedLogFixture, ShowsOnlyWhereTheLogWent)
{
    // No record is posted here: the line is in place as soon as the viewer is constructed, without
    // a time, prefix or newline.
    EXPECT_EQ(text(), "This log has been redirected to /var/log/zrclient.log");
}
