// The reverse clients dialog: the list the server sends, the rows and
// requests an add and a remove make, the answers of other servers left
// alone, and the whole round trip with the real engine and a simulated hub.

#include "contract/ThreadEvents.h"
#include "gui/dialogs/ReverseClientsDialogController.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/ReversePayload.h"
#include "payloads/StringPayload.h"
#include "tests/support/gui/Screenshot.h"
#include "tests/support/engine/EngineHub.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/DialogDriver.h"

#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

using namespace testing_support;

namespace {

// Picks the row by its whole text with case respected, so "pc1" cannot select "pc1:7000". A failed
// ASSERT returns only from this helper: the test is marked as failed, but the calling step carries
// on.
void select(wxDialog& dialog, const wxString& row)
{
    auto* list = dynamic_cast<wxListBox*>(dialog.FindWindow(XRCID("listBox")));
    ASSERT_NE(list, nullptr);
    const int index = list->FindString(row, true);
    ASSERT_NE(index, wxNOT_FOUND) << row;
    list->SetSelection(index);
}

// Stands in for the engine's reply by posting it to the application object. The rows show up once
// events are pumped, so callers follow this with pumpUntil.
void answer(const wxString& serial, const wxString& list)
{
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(appObject(), ListReverseClientsAckPayload(serial, list));
}

// The driver has to exist before the controller, because constructing the controller runs the
// whole dialog, steps included. By the time ran() is read the dialog has ended, and the result
// tells whether the steps were reached at all.
bool run(bool secure, const wxString& serial, const DialogDriver::Steps& steps)
{
    DialogDriver driver(steps);
    ReverseClientsDialogController controller(nullptr, secure, serial);
    return driver.ran();
}

} // namespace

TEST(ReverseClientRows, ListTextsSplitAtCommas)
{
    // Empty entries between commas are kept as empty rows, but once only commas are left no more
    // rows come. So ",," gives one empty row, from before the first comma, and "pc1:1,," gives
    // just "pc1:1". Spaces are not trimmed, and an empty text gives no rows at all.
    struct Case {
        const char* text;
        std::vector<wxString> rows;
    } cases[] = {
        {"pc1:17627,pc2:7000", {"pc1:17627", "pc2:7000"}},
        {"pc1:1,,pc2:2", {"pc1:1", "", "pc2:2"}},
        {"pc1:1,,", {"pc1:1"}},
        {",,", {""}},
        {",pc1:1", {"", "pc1:1"}},
        {"", {}},
        {" pc1 ", {" pc1 "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReverseClientsDialogController::rowsOf(c.text), c.rows) << c.text;
}

TEST(ReverseClientsDialog, AsksForItsListAndTakesOnlyItsServersAnswer)
{
    // Created before the dialog opens, so it also catches the list request the dialog makes on its
    // own.
    EventRecorder recorder;
    ASSERT_TRUE(run(false, "SER-A", [&](wxDialog& dialog) {
        ASSERT_TRUE(recorder.waitFor(EVT_ID_LIST_REVERSE_CLIENTS));
        EXPECT_EQ(recorder.last(EVT_ID_LIST_REVERSE_CLIENTS)->GetPayload<StringPayload>().string, "SER-A");
        answer("SER-A", "pc1:17627,pc2:7000");
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog).size() == 2; }));
        // A late answer for another server's dialog changes nothing here.
        answer("SER-B", "other:1");
        // A second answer replaces the rows instead of adding to them: two rows become the single
        // "pc3:1".
        answer("SER-A", "pc3:1");
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog) == std::vector<wxString>{"pc3:1"}; }));
        clickButtonId(dialog, wxID_OK);
    }));
}

TEST(ReverseClientsDialog, AddMakesTheRowAndTheRequest)
{
    // Without a typed port the row gets 17624 for a secure server and 17627 otherwise. A bare
    // "fe80::1" is taken whole as the host, its last group not read as a port. A port that is not
    // a number, or is 0, refuses the entry. The "pc9" case expects the add even though the text
    // entry is answered with Cancel: there it is the text that decides, not the button.
    struct Case {
        bool secure;
        const char* typed;
        int button;
        const char* row; // nullptr: nothing added, nothing sent
        const char* host;
        int32_t port;
    } cases[] = {
        {true, "pc1", wxID_OK, "pc1:17624", "pc1", 17624},
        {false, "pc1", wxID_OK, "pc1:17627", "pc1", 17627},
        {false, "pc1:7000", wxID_OK, "pc1:7000", "pc1", 7000},
        // The server keeps the client as typed: brackets stay.
        {false, "[fe80::1]:7000", wxID_OK, "[fe80::1]:7000", "[fe80::1]", 7000},
        {false, "fe80::1", wxID_OK, "fe80::1:17627", "fe80::1", 17627},
        {false, "pc1:abc", wxID_OK, nullptr, "", 0},
        {false, "pc1:0", wxID_OK, nullptr, "", 0},
        {false, "client_ip", wxID_OK, nullptr, "", 0},
        {false, "pc9", wxID_CANCEL, "pc9:17627", "pc9", 17627},
        // An emptied text names no client.
        {false, "", wxID_OK, nullptr, "", 0},
        {false, "   ", wxID_OK, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so the counts below start at zero.
        EventRecorder recorder;
        std::vector<wxString> rows;
        ASSERT_TRUE(run(c.secure, "SER-A", [&](wxDialog& dialog) {
            // The add button opens a modal text entry, which would block the step. wxTEST_DIALOG
            // answers it with the typed text and the given button while the click is still being
            // handled.
            wxTEST_DIALOG(clickButton(dialog, "addButton"), ExpectTextEntry(c.typed, c.button));
            // Copied while the dialog is open, since its list box cannot be read after the run.
            rows = listRows(dialog);
            clickButtonId(dialog, wxID_OK);
        }));
        // Delivers what is still queued, so that a count of zero means nothing was sent, not that
        // it has yet to arrive.
        pumpPending();
        if (!c.row) {
            EXPECT_TRUE(rows.empty()) << c.typed;
            EXPECT_EQ(recorder.count(EVT_ID_ADD_REVERSE_CLIENT), 0u) << c.typed;
            continue;
        }
        EXPECT_EQ(rows, std::vector<wxString>{c.row}) << c.typed;
        // Fatal on failure, because the next line dereferences the last recorded event.
        ASSERT_EQ(recorder.count(EVT_ID_ADD_REVERSE_CLIENT), 1u) << c.typed;
        const auto sent = recorder.last(EVT_ID_ADD_REVERSE_CLIENT)->GetPayload<ReversePayload>();
        EXPECT_EQ(sent.serverSerial, "SER-A");
        EXPECT_EQ(sent.clientHost, c.host) << c.typed;
        EXPECT_EQ(sent.clientPort, c.port) << c.typed;
    }
}

TEST(ReverseClientsDialog, RemoveSendsTheRowsHostAndPort)
{
    EventRecorder recorder;
    std::vector<ReversePayload> sent;
    ASSERT_TRUE(run(false, "SER-A", [&](wxDialog& dialog) {
        // One row of each form: host with port, host alone, and a bracketed IPv6 host with port.
        answer("SER-A", "pc1:7000,pc1,[fe80::1]:7575");
        ASSERT_TRUE(pumpUntil([&] { return listRows(dialog).size() == 3; }));
        // With no row selected the button reports an error and removes nothing: the loop below
        // still finds all three rows.
        clickButton(dialog, "delButton");
        EXPECT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX)) << "nothing selected";
        for (const char* row : {"pc1:7000", "pc1", "[fe80::1]:7575"}) {
            select(dialog, row);
            clickButton(dialog, "delButton");
        }
        // No pumping is needed first: a row leaves the list during the click, without waiting for
        // an answer from the server.
        EXPECT_TRUE(listRows(dialog).empty());
        clickButtonId(dialog, wxID_OK);
    }));
    ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOVE_REVERSE_CLIENT, 3));
    const auto removed = recorder.withId(EVT_ID_REMOVE_REVERSE_CLIENT);
    // A row without a port is sent with port 0, not with the default port an add would fill in.
    const std::pair<const char*, int32_t> expected[] = {{"pc1", 7000}, {"pc1", 0}, {"[fe80::1]", 7575}};
    for (size_t i = 0; i < 3; ++i) {
        const auto p = removed[i]->GetPayload<ReversePayload>();
        EXPECT_EQ(p.serverSerial, "SER-A");
        EXPECT_EQ(p.clientHost, expected[i].first);
        EXPECT_EQ(p.clientPort, expected[i].second);
    }
    EXPECT_EQ(recorder.last(EVT_ID_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().style, MessageBoxEvent::StyleError);
}

// Through the engine to a hub that keeps its list: what one run of the
// dialog adds, the next run lists; what it removes is gone after.
TEST(ReverseClientsDialog, ListRoundTripsThroughTheEngineAndAHub)
{
    EngineHub hub("SIM-REVERSE", {"pc1:17627"}, {});
    ASSERT_TRUE(hub.connect());
    const wxString serial = hub.connection().serverSerial;
    ASSERT_TRUE(run(false, serial, [&](wxDialog& dialog) {
        // Nothing is posted by hand here: the row arrives because the dialog's own request reaches
        // the hub and is answered.
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog) == std::vector<wxString>{"pc1:17627"}; }));
        wxTEST_DIALOG(clickButton(dialog, "addButton"), ExpectTextEntry("pc2:7000"));
        // Waiting for the hub to hold the second client before adding the third keeps the order
        // compared below fixed.
        EXPECT_TRUE(pumpUntil([&] { return hub.reverseClients().size() == 2; }));
        // The server gets an IPv6 client as typed, brackets kept.
        wxTEST_DIALOG(clickButton(dialog, "addButton"), ExpectTextEntry("[fe80::1]:7000"));
        EXPECT_TRUE(pumpUntil([&] {
            return hub.reverseClients() == std::vector<std::string>{"pc1:17627", "pc2:7000", "[fe80::1]:7000"};
        })) << testing::PrintToString(hub.reverseClients());
        clickButtonId(dialog, wxID_OK);
    }));
    // A new dialog starts without rows, so the three it shows can only come from the hub's stored
    // list.
    ASSERT_TRUE(run(false, serial, [&](wxDialog& dialog) {
        EXPECT_TRUE(pumpUntil([&] {
            return listRows(dialog) == std::vector<wxString>{"pc1:17627", "pc2:7000", "[fe80::1]:7000"};
        }));
        // The rows came while the dialog was open: drawn once the toolkit
        // has run what they queued.
        for (int round = 0; round < 5; ++round)
            pumpPending();
        saveScreenshot("reverse-clients-bracketed", &dialog);
        // Removing a row names the client as the server keeps it.
        for (const char* row : {"pc1:17627", "[fe80::1]:7000"}) {
            select(dialog, row);
            clickButton(dialog, "delButton");
        }
        // Both removals travel through the engine, so the hub's list is polled until only the
        // untouched client is left.
        EXPECT_TRUE(pumpUntil([&] { return hub.reverseClients() == std::vector<std::string>{"pc2:7000"}; }))
            << testing::PrintToString(hub.reverseClients());
        clickButtonId(dialog, wxID_OK);
    }));
    ASSERT_TRUE(run(false, serial, [&](wxDialog& dialog) {
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog) == std::vector<wxString>{"pc2:7000"}; }));
        clickButtonId(dialog, wxID_OK);
    }));
}
