// The window tests' own ground: the private display is up, the embedded
// layouts are loaded, posted thread events reach the recorder, the in-memory
// configuration keeps its writes, and a screenshot of a real window is saved.
#include "contract/ThreadEvents.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/treectrl.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace testing_support;

TEST(WindowHarness, DisplayIsPrivateAndX11)
{
    const char* display = std::getenv("DISPLAY");
    // Fatal on null, because the next check reads the first character of the string.
    ASSERT_NE(display, nullptr);
    // A name that begins with the colon, such as ":99", has no host part, so the display is on
    // this machine.
    EXPECT_EQ(display[0], ':');
    EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);
}

TEST(WindowHarness, RecorderSeesPostedEventsWithTheirPayloads)
{
    // Created before the posts, so it is already listening when the two events are delivered.
    EventRecorder recorder;
    postThreadEventString(appObject(), EVT_ID_MESSAGE_BOX, "hello");
    postThreadEventInt(appObject(), EVT_ID_MESSAGE_BOX, 7);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX, 2));
    // The fatal wait above guarantees two recorded events, so index 0 exists. Events keep their
    // posting order: the string came first, the number last.
    EXPECT_EQ(recorder.withId(EVT_ID_MESSAGE_BOX)[0]->GetString(), "hello");
    EXPECT_EQ(recorder.last(EVT_ID_MESSAGE_BOX)->GetInt(), 7);
}

TEST(WindowHarness, InMemoryConfigurationLogsWritesAndReadsThemBack)
{
    InMemoryApplication app;
    app.configWriteString("/General/A", "text");
    app.configWriteBool("/General/B", true);
    app.configWriteInt("/General/C", 42, true);
    ASSERT_EQ(app.writes.size(), 3u);
    // The second write is the bool, which is logged in its text form: true becomes "1".
    EXPECT_EQ(app.writes[1].value, "1");
    EXPECT_EQ(app.configReadString("/General/A", "x"), "text");
    EXPECT_TRUE(app.configReadBool("/General/B", false));
    EXPECT_EQ(app.configReadInt("/General/C", 0), 42);
    // A key that was not written gives back the caller's default, here 5.
    EXPECT_EQ(app.configReadLong("/General/Missing", 5), 5);
    app.refuseWrites = true;
    // A refused write reports false and leaves the stored value alone, so the read below still
    // finds "text" and not its empty default.
    EXPECT_FALSE(app.configWriteString("/General/A", "other"));
    EXPECT_EQ(app.configReadString("/General/A", ""), "text");
}

TEST(WindowHarness, RealWindowIsShownAndPhotographed)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness", wxPoint(10, 10), wxSize(320, 200));
    auto* tree = new wxTreeCtrl(frame, wxID_ANY);
    const wxTreeItemId root = tree->AddRoot("root");
    tree->AppendItem(root, "child");
    tree->ExpandAll();
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
    // The count includes the root: root and child make 2.
    EXPECT_EQ(tree->GetCount(), 2u);
    const std::string path = saveScreenshot("harness", frame);
    ASSERT_FALSE(path.empty());
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 100);
    // Destroy on a top-level window is deferred, so the pump lets the deletion happen inside this
    // test. The tree goes with its parent.
    frame->Destroy();
    pumpPending();
}
