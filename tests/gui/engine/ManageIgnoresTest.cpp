// The ignored devices dialog: the rows of a server's list text, the answer
// of its own connection only, the un-ignore request with the server's own
// entry text, and the same against the real engine and a simulated hub.

#include "contract/ThreadEvents.h"
#include "gui/dialogs/ManageIgnoresDialogController.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "tests/support/engine/EngineHub.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

using namespace testing_support;

namespace {

// Drives the ignored devices dialog through scripted steps that run while it is open, with its
// answers either posted by the test or coming from the engine and a simulated hub. The dialog asks
// for the list when it opens, fills its rows from the answer, and sends an un-ignore request for
// the selected row. The list text is split by rulesOf, which is also tested alone, and each rule
// keeps both the row shown and the entry it came from.
constexpr uint16_t kIgnoresConnection = 9;

// SetSelection sends no selection event, so the dialog has to read the selection when its button
// is clicked. The ASSERT leaves only this helper, not the calling step.
void selectRow(wxDialog& dialog, int index)
{
    auto* list = dynamic_cast<wxListBox*>(dialog.FindWindow(XRCID("listBox")));
    ASSERT_NE(list, nullptr);
    list->SetSelection(index);
}

// Posts a list as the engine would; connection 0 stands for an answer that names no connection.
void answer(const wxString& list, int connection)
{
    postEvent<EVT_ID_IGNORED_DEVICES_LIST>(appObject(), NumberedText{list, connection});
}

// The driver must exist before the controller, whose constructor shows the dialog and returns once
// it is closed. The steps therefore have to close it themselves, here by clicking OK. The result
// tells whether they ran at all.
bool run(uint16_t connection, const DialogDriver::Steps& steps)
{
    DialogDriver driver(steps);
    ManageIgnoresDialogController controller(nullptr, connection);
    return driver.ran();
}

} // namespace

TEST(IgnoreRules, ListTextsGiveRowsAndKeepTheEntryText)
{
    // Entries are separated by commas and their fields by slashes. The first two fields must be
    // hexadecimal numbers, with or without 0x, and are padded to four digits: "1/2" gives 0x0001
    // and 0x0002. A third field is shown as it stands; a further one, such as "extra", stays out
    // of the row but is kept in the entry. Empty or malformed items are dropped without affecting
    // their neighbours.
    struct Case {
        const char* list;
        std::vector<std::pair<wxString, wxString>> rules; // row, entry
    } cases[] = {
        {"1a86/7523,0781/5567/AA01",
         {{"0x1a86       0x7523       ", "1a86/7523"}, {"0x0781       0x5567       AA01", "0781/5567/AA01"}}},
        {"zz/7523,0x0781/0X5567/S/extra", {{"0x0781       0x5567       S", "0x0781/0X5567/S/extra"}}},
        {"1/2,,3/4,", {{"0x0001       0x0002       ", "1/2"}, {"0x0003       0x0004       ", "3/4"}}},
        {"12,/34,12/,12/3x", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto rules = ManageIgnoresDialogController::rulesOf(c.list);
        // Has to stop the test on a mismatch, as the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(rules.size(), c.rules.size()) << c.list;
        for (size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].row, c.rules[i].first) << c.list;
            EXPECT_EQ(rules[i].entry, c.rules[i].second) << c.list;
        }
    }
}

TEST(ManageIgnoresDialog, TakesOnlyTheAnswerMeantForItsConnection)
{
    EventRecorder recorder;
    ASSERT_TRUE(run(kIgnoresConnection, [&](wxDialog& dialog) {
        ASSERT_TRUE(recorder.waitFor(EVT_ID_LIST_IGNORED_DEVICES));
        const auto request = recorder.last(EVT_ID_LIST_IGNORED_DEVICES)->GetPayload<AddressConnIdStringPayload>();
        EXPECT_EQ(request.connectionId, kIgnoresConnection);
        EXPECT_EQ(request.address, 0u);
        EXPECT_TRUE(request.string.empty());
        // Another connection's answer, named as such: left alone.
        answer("1111/2222", kIgnoresConnection + 1);
        // The answer to this dialog's request (the engine names no connection).
        answer("1a86/7523,0781/5567/AA01", 0);
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog).size() == 2; }));
        // A further unnamed answer was asked for by someone else.
        answer("3333/4444", 0);
        // There is no change to wait for when an answer is ignored, so the queue is drained before
        // the rows are checked again.
        pumpPending();
        EXPECT_EQ(listRows(dialog).size(), 2u);
        // An answer naming the dialog's connection is still taken after the first one; only the
        // unnamed kind is used up.
        answer("", kIgnoresConnection);
        EXPECT_TRUE(pumpUntil([&] { return listRows(dialog).empty(); })) << "its own empty answer empties the list";
        clickButtonId(dialog, wxID_OK);
    }));
}

TEST(ManageIgnoresDialog, UnignoreSendsTheServersEntryAndDropsTheRow)
{
    EventRecorder recorder;
    ASSERT_TRUE(run(kIgnoresConnection, [&](wxDialog& dialog) {
        clickButton(dialog, "delButton");
        EXPECT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX)) << "nothing selected";
        answer("1a86/7523,0781/5567/AA01", kIgnoresConnection);
        ASSERT_TRUE(pumpUntil([&] { return listRows(dialog).size() == 2; }));
        EXPECT_FALSE(saveScreenshot("ignored-devices", &dialog).empty());
        selectRow(dialog, 1);
        clickButton(dialog, "delButton");
        // The row goes on the click itself; no new list has been posted by then.
        EXPECT_EQ(listRows(dialog), std::vector<wxString>{"0x1a86       0x7523       "});
        clickButtonId(dialog, wxID_OK);
    }));
    ASSERT_TRUE(recorder.waitFor(EVT_ID_UNIGNORE_DEVICE));
    // Exactly one request also shows that the earlier click, with nothing selected, sent none.
    EXPECT_EQ(recorder.count(EVT_ID_UNIGNORE_DEVICE), 1u);
    const auto sent = recorder.last(EVT_ID_UNIGNORE_DEVICE)->GetPayload<AddressConnIdStringPayload>();
    // The request carries the entry as the server wrote it, not the padded row text.
    EXPECT_EQ(sent.string, "0781/5567/AA01");
    EXPECT_EQ(sent.connectionId, kIgnoresConnection);
}

TEST(ManageIgnoresDialog, ListAndUnignoreThroughTheEngineAndAHub)
{
    EngineHub hub("SIM-IGNORES", {}, {"1a86/7523", "0781/5567/AA01"});
    ASSERT_TRUE(hub.connect());
    const uint16_t connection = hub.connection().connectionId;
    ASSERT_TRUE(run(connection, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return listRows(dialog).size() == 2; }));
        EXPECT_EQ(listRows(dialog)[1], "0x0781       0x5567       AA01");
        selectRow(dialog, 0);
        clickButton(dialog, "delButton");
        // Waits on the hub's own list, since the row vanishing from the dialog would not prove
        // that the request arrived.
        EXPECT_TRUE(pumpUntil([&] { return hub.ignored() == std::vector<std::string>{"0781/5567/AA01"}; }));
        clickButtonId(dialog, wxID_OK);
    }));
    // A second dialog asks afresh, so its single row comes from the hub and not from what the
    // first dialog removed locally.
    ASSERT_TRUE(run(connection, [&](wxDialog& dialog) {
        EXPECT_TRUE(
            pumpUntil([&] { return listRows(dialog) == std::vector<wxString>{"0x0781       0x5567       AA01"}; }));
        clickButtonId(dialog, wxID_OK);
    }));
}
