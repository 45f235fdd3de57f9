// The manual server list dialog: the rows read at opening, the requests and
// rows of an add and a remove, the Delete key, the reverse switches, and a
// server added in the dialog that the real engine connects to.

#include "contract/ThreadEvents.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "payloads/HostPortPayload.h"
#include "payloads/StringPayload.h"
#include "tests/support/engine/EngineHub.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

using namespace testing_support;

namespace {

wxListBox* listIn(wxDialog& dialog)
{
    // The cast gives null when the control is missing or is not a list box. Callers use the result
    // unchecked, so a renamed control ends the test run in a crash, not a failed expectation.
    return dynamic_cast<wxListBox*>(dialog.FindWindow(XRCID("listBox")));
}

// The driver is built before the controller so that its steps are in place when the dialog opens.
// The steps must close the dialog themselves, here with OK. Pending events are handled before the
// return, so callers can count what was posted.
bool run(Application& app, const DialogDriver::Steps& steps)
{
    DialogDriver driver(steps);
    SpecifyHubsDialogController controller(nullptr, &app);
    pumpPending();
    return driver.ran();
}

// It has no colon, and neither has "myhost", yet it must not get the default port 17625: the tests
// expect it whole, in a StringPayload under the FARLINK ids.
constexpr const char* kFarlink = "abcdefghij-klmnopqrstu";

} // namespace

TEST(SpecifyHubsDialog, OpensWithTheStoredListAndSwitches)
{
    InMemoryApplication app;
    // Unsorted on purpose, with an empty item in the middle and a comma at the end. One empty row
    // is expected, not two, and sorting puts it first, before "alpha:2" and "zeta:1".
    app.values["/Settings/ManualHubs"] = "zeta:1,,alpha:2,";
    // The other switch has no stored value, so its box is expected to open unticked.
    app.values["/General/SSLReverseLookup"] = "1";
    EventRecorder recorder;
    ASSERT_TRUE(run(app, [&](wxDialog& dialog) {
        EXPECT_EQ(listRows(dialog), (std::vector<wxString>{"", "alpha:2", "zeta:1"}));
        auto* reverse = dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("reverseCheckBox")));
        auto* sslReverse = dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("sslReverseCheckBox")));
        EXPECT_FALSE(reverse->GetValue());
        EXPECT_TRUE(sslReverse->GetValue());
        EXPECT_FALSE(saveScreenshot("specify-hubs", &dialog).empty());
        // Two clicks bring the box back to where it began, yet two requests are expected: a
        // request goes out per click, not as one final state at OK.
        clickCheckBox(dialog, "reverseCheckBox");
        clickCheckBox(dialog, "reverseCheckBox");
        clickCheckBox(dialog, "sslReverseCheckBox");
        clickButtonId(dialog, wxID_OK);
    }));
    EXPECT_EQ(recorder.count(EVT_ID_SET_REVERSE_LOOKUP), 2u);
    EXPECT_EQ(recorder.count(EVT_ID_SET_SSL_REVERSE_LOOKUP), 1u);
    EXPECT_TRUE(app.writes.empty()) << "the engine stores the settings, not the dialog";
}

TEST(SpecifyHubsDialog, AddSendsTheServerAndShowsItsRow)
{
    struct Case {
        const char* typed;
        const char* row; // nullptr: nothing added
        int posted;
        const char* host;
        int32_t port;
    } cases[] = {
        {"server.local:17625", nullptr, 0, "", 0},
        {"myhost", "myhost:17625", EVT_ID_MANUAL_HUB_ADD, "myhost", 17625},
        {"10.0.0.5:7575", "10.0.0.5:7575", EVT_ID_MANUAL_HUB_ADD, "10.0.0.5", 7575},
        // The host as typed, brackets and all; the row is "%s:%d" of it,
        // which reads back at its last colon.
        {"fe80::1", "fe80::1:17625", EVT_ID_MANUAL_HUB_ADD, "fe80::1", 17625},
        {"[fe80::1]:7575", "[fe80::1]:7575", EVT_ID_MANUAL_HUB_ADD, "[fe80::1]", 7575},
        {"myhost:0", nullptr, 0, "", 0},
        {"myhost:abc", nullptr, 0, "", 0},
        {"EXISTING:1", "existing:1", EVT_ID_MANUAL_HUB_ADD, "EXISTING", 1},
        {kFarlink, kFarlink, EVT_ID_FARLINK_HUB_ADD, kFarlink, 0},
    };
    // A fresh application and recorder per case keep the starting list at one row and the counts
    // free of earlier cases.
    for (const Case& c : cases) {
        InMemoryApplication app;
        app.values["/Settings/ManualHubs"] = "existing:1";
        EventRecorder recorder;
        std::vector<wxString> rows;
        ASSERT_TRUE(run(app, [&](wxDialog& dialog) {
            // The prompt is modal, so the click has to run inside wxTEST_DIALOG, which answers it
            // with the typed text.
            wxTEST_DIALOG(clickButton(dialog, "addButton"), ExpectTextEntry(c.typed));
            // Copied while the dialog is still open, because the checks run after it has closed.
            rows = listRows(dialog);
            clickButtonId(dialog, wxID_OK);
        }));
        // Both ids are summed so that an entry sent twice, or once as each kind, gives 2 and
        // fails.
        const size_t added = recorder.count(EVT_ID_MANUAL_HUB_ADD) + recorder.count(EVT_ID_FARLINK_HUB_ADD);
        if (!c.row) {
            EXPECT_EQ(rows, std::vector<wxString>{"existing:1"}) << c.typed;
            EXPECT_EQ(added, 0u) << c.typed;
            continue;
        }
        EXPECT_EQ(added, 1u) << c.typed;
        EXPECT_NE(std::find(rows.begin(), rows.end(), wxString(c.row)), rows.end()) << c.typed;
        // "EXISTING:1" matches the stored row but for case: the request is still sent as typed,
        // while the list stays at one row. "myhost" makes two, "existing:1" and "myhost:17625".
        EXPECT_EQ(rows.size(), wxString(c.row) == "existing:1" ? 1u : 2u) << c.typed;
        const wxThreadEvent* event = recorder.last(c.posted);
        ASSERT_NE(event, nullptr) << c.typed;
        // The payload type depends on the id, and GetPayload must name the type that was set, so
        // this case leaves before the HostPortPayload checks.
        if (c.posted == EVT_ID_FARLINK_HUB_ADD) {
            EXPECT_EQ(event->GetPayload<StringPayload>().string, c.host);
            continue;
        }
        EXPECT_EQ(event->GetPayload<HostPortPayload>().host, c.host) << c.typed;
        EXPECT_EQ(event->GetPayload<HostPortPayload>().port, c.port) << c.typed;
    }
}

TEST(SpecifyHubsDialog, RemoveAndTheDeleteKeySendEachSelectedRow)
{
    InMemoryApplication app;
    app.values["/Settings/ManualHubs"] = std::string("a.local:7575,plainhost,[fe80::1]:17625,") + kFarlink;
    EventRecorder recorder;
    ASSERT_TRUE(run(app, [&](wxDialog& dialog) {
        saveScreenshot("specify-hubs-bracketed-row", &dialog);
        pressKey(dialog, WXK_DELETE);
        EXPECT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX)) << "nothing selected";
        wxListBox* list = listIn(dialog);
        for (const char* row : {"a.local:7575", "plainhost", "[fe80::1]:17625"})
            list->SetSelection(list->FindString(row, true));
        clickButton(dialog, "delButton");
        // With the three hosts gone the remaining entry is row 0, which the next selection relies
        // on.
        EXPECT_EQ(listRows(dialog), std::vector<wxString>{kFarlink});
        list->SetSelection(0);
        pressKey(dialog, WXK_DELETE);
        EXPECT_TRUE(listRows(dialog).empty());
        clickButtonId(dialog, wxID_OK);
    }));
    const auto removed = recorder.withId(EVT_ID_MANUAL_HUB_REMOVE);
    // Must stop the test on a wrong count, since the loop below indexes three events.
    ASSERT_EQ(removed.size(), 3u);
    // In row order, as the sorted list shows them.
    const std::pair<const char*, int32_t> expected[] = {{"[fe80::1]", 17625}, {"a.local", 7575}, {"plainhost", 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(removed[i]->GetPayload<HostPortPayload>().host, expected[i].first);
        // "plainhost" has no colon and is sent with port 0, not the 17625 that an add fills in.
        // "[fe80::1]:17625" splits at its last colon, so the brackets stay in the host.
        EXPECT_EQ(removed[i]->GetPayload<HostPortPayload>().port, expected[i].second);
    }
    ASSERT_EQ(recorder.count(EVT_ID_FARLINK_HUB_REMOVE), 1u);
    EXPECT_EQ(recorder.last(EVT_ID_FARLINK_HUB_REMOVE)->GetPayload<StringPayload>().string, kFarlink);
}

// The server typed into the dialog is stored and connected by the engine's
// manual lookup, which the main window's tree then shows.
TEST(SpecifyHubsDialog, AnAddedServerIsConnectedByTheEngine)
{
    EngineHub hub("SIM-MANUAL", {}, {});
    // Starts the simulated server without connecting to it, so the login awaited below has to come
    // from the entry typed in the dialog. The port is read after the start.
    ASSERT_TRUE(hub.startServer());
    const wxString typed = wxString::Format("127.0.0.1:%u", hub.port());
    ASSERT_TRUE(run(hub.application(), [&](wxDialog& dialog) {
        wxTEST_DIALOG(clickButton(dialog, "addButton"), ExpectTextEntry(typed));
        clickButtonId(dialog, wxID_OK);
    }));
    EXPECT_TRUE(hub.waitLoggedIn());
    EXPECT_EQ(hub.application().configReadString("/Settings/ManualHubs", ""), typed);
}

// A person who may not change the service's list: Add asks for nothing,
// Remove keeps the row, a switch goes back, and nothing is sent.
TEST(HubListDialog, APersonWhoMayNotChangeTheListChangesNothing)
{
    InMemoryApplication app;
    app.administrator = false;
    app.values["/Settings/ManualHubs"] = "alpha:2";
    EventRecorder recorder;
    ASSERT_TRUE(run(app, [&](wxDialog& dialog) {
        // Not wrapped in wxTEST_DIALOG, as no prompt may open here.
        clickButton(dialog, "addButton");
        // A row is selected so that Remove is refused for the missing right and not for an empty
        // selection.
        listIn(dialog)->SetSelection(0);
        clickButton(dialog, "delButton");
        clickCheckBox(dialog, "reverseCheckBox");
        EXPECT_FALSE(dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("reverseCheckBox")))->GetValue());
        EXPECT_EQ(listRows(dialog), std::vector<wxString>{"alpha:2"});
        clickButtonId(dialog, wxID_OK);
    }));
    // One refusal each for Add, Remove and the switch.
    EXPECT_EQ(app.refusals, 3);
    // Posted events are delivered first; otherwise a request still in the queue would pass as not
    // sent.
    ASSERT_TRUE(pumpPosted());
    for (int id : {EVT_ID_MANUAL_HUB_ADD, EVT_ID_MANUAL_HUB_REMOVE, EVT_ID_SET_REVERSE_LOOKUP})
        EXPECT_EQ(recorder.count(id), 0u) << id;
}
