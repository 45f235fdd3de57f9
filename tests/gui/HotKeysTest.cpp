// Hot keys: the stored list and the text forms, the dialog's two lists run
// modally, and real X11 grabs on the test display pressed with xdotool.
#include "contract/ThreadEvents.h"
#include "gui/hotkeys/HotKeyEntry.h"
#include "gui/hotkeys/HotKeysController.h"
#include "gui/hotkeys/RegisteredHotKeys.h"
#include "gui/hotkeys/X11HotKeyRegistrar.h"
#include "payloads/QualifiedAddressPayload.h"
#include "platform/x11/X11HotKeyGrabs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/ModalDriver.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <map>
#include <vector>

using namespace testing_support;

namespace {

// One combination in its stored and its shown form. The flags are bits: ALT 1, CTRL 2, SHIFT 4,
// WIN 8, so 6 is SHIFT+CTRL and 15 is all four. The key code is the character code of the digit,
// 48 for "0" up to 57 for "9".
struct TextFormCase {
    unsigned flags;
    int keyCode;
    const char* text;
};

// Copies the strings out in list order, so they can still be compared after the dialog is gone.
std::vector<wxString> items(wxChoice* choice)
{
    std::vector<wxString> out;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        out.push_back(choice->GetString(i));
    return out;
}

bool holds(wxChoice* choice, const wxString& text)
{
    // The second argument makes the match case-sensitive.
    return choice->FindString(text, true) != wxNOT_FOUND;
}

// What the dialog showed when it opened, and what the test's action did.
struct DialogRun {
    wxString title;
    std::vector<wxString> useItems;
    std::vector<wxString> stopItems;
    wxString useSelected;
    wxString stopSelected;
};

wxChoice* useList(wxDialog& d)
{
    return XRCCTRL(d, "useChoice", wxChoice);
}

wxChoice* stopList(wxDialog& d)
{
    return XRCCTRL(d, "stopUsingChoice", wxChoice);
}

// Opens the dialog for device 5 of server "SRV1" over the stored text, reads
// what it shows, runs `act` and ends it with the named button.
DialogRun runDialog(InMemoryApplication& app, const std::function<void(wxDialog&)>& act, const char* button)
{
    DialogRun run;
    // The action has to be in place before the controller is built, because the constructor below
    // runs the dialog modally. By the time it returns, this lambda has filled the result, which is
    // why capturing locals by reference works.
    whenModalShown([&](wxDialog& d) {
        run.title = d.GetTitle();
        // Both lists and their selections are read before the test's action, so the result
        // describes the dialog as it opened.
        run.useItems = items(useList(d));
        run.stopItems = items(stopList(d));
        run.useSelected = useList(d)->GetStringSelection();
        run.stopSelected = stopList(d)->GetStringSelection();
        if (act)
            act(d);
        // Ends the modal loop; without it the constructor would not return. A failed ASSERT inside
        // the action leaves just that action, so the button is still pressed.
        clickButton(wxWindow::FindWindowById(XRCID(button), &d));
    });
    HotKeysController controller(nullptr, &app, "Keyboard", "SRV1", 5);
    return run;
}

// Records what the main window asks of the system, for the cases that need
// no display's say.
class RecordingRegistrar : public HotKeyRegistrar {
public:
    // Refuses a combination that is already held under any id and records nothing for it, the way
    // an occupied system grab fails. With modifiers 2 and key 51 held as id 0, asking for the same
    // pair as id 1 returns false.
    bool registerHotKey(int id, unsigned modifiers, int keyCode) override
    {
        for (const auto& [other, key] : held)
            if (key == std::make_pair(modifiers, keyCode))
                return false;
        held[id] = {modifiers, keyCode};
        return true;
    }
    void unregisterHotKey(int id) override { held.erase(id); }
    // Maps each id to its modifiers and key code. It is public so that tests can count what is
    // still held.
    std::map<int, std::pair<unsigned, int>> held;
};

} // namespace

TEST(HotKeyText, CombinationsReadAndWriteBack)
{
    // The modifier names have a fixed order in the text, SHIFT, CTRL, ALT, WIN, which is not the
    // order of their bit values.
    const TextFormCase cases[] = {
        {2, 48, "CTRL+0"}, {2, 57, "CTRL+9"}, {6, 51, "SHIFT+CTRL+3"}, {15, 52, "SHIFT+CTRL+ALT+WIN+4"},
        {1, 55, "ALT+7"},
    };
    // Each case is checked in both directions: flags and key to text, then the same text back to
    // its two numbers.
    for (const TextFormCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatHotKey(c.flags, c.keyCode), c.text);
        EXPECT_EQ(parseHotKeyModifiers(c.text), c.flags);
        EXPECT_EQ(parseKeyCode(c.text), c.keyCode);
    }
}

TEST(HotKeyText, StoredListReadsRunsOfFiveFields)
{
    // The fields that begin with "first" describe entry 0 and are compared just when the count is
    // not zero. The last field is what writing the parsed list gives, which differs from the input
    // where reading normalised something.
    struct Case {
        const char* stored;
        size_t count;
        bool firstUse;
        unsigned firstAddress;
        int firstModifiers;
        int firstKey;
        const char* rewritten;
    };
    // An entry is kind, serial, address, modifiers and key code. Text that is no number reads as
    // 0, so "x,y,z" is written back as "0,0,0".
    const Case cases[] = {
        {"", 0, false, 0, 0, 0, ""},
        {"U,SRV1,5,2,51", 1, true, 5, 2, 51, "U,SRV1,5,2,51"},
        // Any kind but "U" stops using, and is written back as "S".
        {"u,SRV1,5,2,51", 1, false, 5, 2, 51, "S,SRV1,5,2,51"},
        // Fields missing at the end read as empty: flags and key code 0.
        {"U,SRV1,5", 1, true, 5, 0, 0, "U,SRV1,5,0,0"},
        {"U,SRV1,x,y,z", 1, true, 0, 0, 0, "U,SRV1,0,0,0"},
        {"U,SRV1,5,2,51,S,SRV2,6,2,52", 2, true, 5, 2, 51, "U,SRV1,5,2,51,S,SRV2,6,2,52"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::vector<HotKeyEntry> entries = readHotKeyEntries(c.stored);
        // Fatal on a mismatch, since entry 0 is read right below.
        ASSERT_EQ(entries.size(), c.count);
        if (c.count) {
            EXPECT_EQ(entries[0].use, c.firstUse);
            EXPECT_EQ(entries[0].address, c.firstAddress);
            EXPECT_EQ(entries[0].modifiers, c.firstModifiers);
            EXPECT_EQ(entries[0].keyCode, c.firstKey);
        }
        EXPECT_EQ(formatHotKeyEntries(entries), c.rewritten);
    }
}

TEST(HotKeysDialog, EmptyListOffersNoneAndAllTenDigitsInBoth)
{
    InMemoryApplication app;
    const DialogRun run = runDialog(app, nullptr, "cancelButton");
    EXPECT_EQ(run.title, "Setup Hot Keys (Keyboard)");
    // Eleven is "None" plus one CTRL combination for each digit from 0 to 9.
    ASSERT_EQ(run.useItems.size(), 11u);
    EXPECT_EQ(run.stopItems.size(), 11u);
    EXPECT_EQ(run.useSelected, "None");
    EXPECT_EQ(run.stopSelected, "None");
    EXPECT_TRUE(app.writes.empty()) << "Cancel writes nothing";
}

TEST(HotKeysDialog, ListsLeaveOutOtherDevicesKeysAndShowThisOnesSelected)
{
    InMemoryApplication app;
    // Key codes 55, 51 and 52 are the digits 7, 3 and 4. So another device holds CTRL+7, while
    // this one uses with CTRL+3 and stops with CTRL+4.
    app.values["/General/HotKeys"] = "S,OTHER,9,2,55,U,SRV1,5,2,51,S,SRV1,5,2,52";
    const DialogRun run = runDialog(
        app, [](wxDialog& d) { EXPECT_FALSE(saveScreenshot("hotKeysDialog", &d).empty()); }, "cancelButton");
    EXPECT_EQ(run.useSelected, "CTRL+3");
    EXPECT_EQ(run.stopSelected, "CTRL+4");
    const auto has = [](const std::vector<wxString>& v, const char* t) {
        return std::find(v.begin(), v.end(), wxString(t)) != v.end();
    };
    EXPECT_FALSE(has(run.useItems, "CTRL+7")) << "held by another device";
    EXPECT_FALSE(has(run.stopItems, "CTRL+7"));
    // The device's own keys exclude each other too: its stop key is missing from the use list, and
    // its use key from the stop list.
    EXPECT_FALSE(has(run.useItems, "CTRL+4"));
    EXPECT_FALSE(has(run.stopItems, "CTRL+3"));
}

TEST(HotKeysDialog, ChoosingInOneListTakesTheKeyOutOfTheOtherAndGivesItBack)
{
    InMemoryApplication app;
    EventRecorder recorder;
    // The lists exist just while the dialog runs, so the action notes what it saw here and the
    // checks follow afterwards.
    bool fiveLeftStop = false, fiveBack = false, sixLeftStop = false;
    runDialog(
        app,
        [&](wxDialog& d) {
            ASSERT_TRUE(chooseString(useList(d), "CTRL+5"));
            fiveLeftStop = !holds(stopList(d), "CTRL+5");
            ASSERT_TRUE(chooseString(useList(d), "CTRL+6"));
            // Moving the use choice from CTRL+5 to CTRL+6 frees CTRL+5, which must reappear in the
            // other list.
            fiveBack = holds(stopList(d), "CTRL+5");
            sixLeftStop = !holds(stopList(d), "CTRL+6");
            ASSERT_TRUE(chooseString(stopList(d), "CTRL+8"));
        },
        "okButton");
    EXPECT_TRUE(fiveLeftStop);
    EXPECT_TRUE(fiveBack);
    EXPECT_TRUE(sixLeftStop);
    // CTRL+6 is stored as 2,54 and CTRL+8 as 2,56, the use entry ahead of the stop entry. CTRL+5
    // was a passing choice and leaves no trace.
    EXPECT_EQ(app.values["/General/HotKeys"], "U,SRV1,5,2,54,S,SRV1,5,2,56");
    EXPECT_TRUE(recorder.waitFor(EVT_ID_HOTKEYS_CHANGED));
}

TEST(HotKeysDialog, NoneRemovesTheEntryAndOthersComeBackInTheirOrder)
{
    InMemoryApplication app;
    // The entry of this device stands between two foreign ones, so the result shows that removing
    // it keeps the order of the rest. The lower-case "u" is read as a stop entry and comes back as
    // "S".
    app.values["/General/HotKeys"] = "u,OTHER,9,2,55,U,SRV1,5,2,51,S,SRV2,1,2,49";
    runDialog(
        app, [&](wxDialog& d) { ASSERT_TRUE(chooseString(useList(d), "None")); }, "okButton");
    EXPECT_EQ(app.values["/General/HotKeys"], "S,OTHER,9,2,55,S,SRV2,1,2,49");
}

TEST(HotKeysDialog, SerialWithACommaCannotShiftTheStoredEntries)
{
    InMemoryApplication app;
    app.values["/General/HotKeys"] = "U,OTHER,9,2,55";
    LogCapture logs;
    // Set up by hand because runDialog fixes the serial to "SRV1".
    whenModalShown([&](wxDialog& d) {
        chooseString(useList(d), "CTRL+1");
        clickButton(wxWindow::FindWindowById(XRCID("okButton"), &d));
    });
    {
        // The comma separates fields in the stored list. Written as it is, this serial would
        // spread over three fields, and a reader that takes five at a time would misread
        // everything after it. The dialog therefore writes nothing and logs the reason.
        HotKeysController controller(nullptr, &app, "Keyboard", "S,U,X", 5);
    }
    EXPECT_TRUE(app.writes.empty());
    EXPECT_TRUE(logs.contains("its serial holds a"));
}

TEST(HotKeyRegistration, RefusedCombinationIsLoggedAndLaterOnesStillRegister)
{
    InMemoryApplication app;
    // The first two entries want the same combination, 2 and 51, for different devices; the third
    // has one of its own.
    app.values["/General/HotKeys"] = "U,SRV1,5,2,51,S,SRV1,6,2,51,U,SRV1,7,2,52";
    RecordingRegistrar registrar;
    LogCapture logs;
    RegisteredHotKeys keys(registrar, nullptr);
    keys.registerHotKeys(app);
    ASSERT_EQ(keys.registered().size(), 2u);
    EXPECT_EQ(keys.registered()[0].id, 0);
    EXPECT_EQ(keys.registered()[1].id, 1) << "a refused entry takes no id";
    // The third stored entry is second among the registered ones, so position in the stored list
    // and position here differ once an entry was refused.
    EXPECT_EQ(keys.registered()[1].address, 7u);
    EXPECT_TRUE(logs.contains("Failed to register Hot key for server SRV1 address 6"));
    keys.registerHotKeys(app);
    EXPECT_EQ(registrar.held.size(), 2u) << "registering again first lets go of the previous set";
    keys.unregisterAll();
    EXPECT_TRUE(registrar.held.empty());
}

TEST(HotKeyRegistration, X11PressPostsTheStoredDeviceOnTheServersConnection)
{
    InMemoryApplication app;
    // Use and stop of device 5 both want CTRL+3, so the second is refused as a duplicate. The
    // third entry has CTRL+4 and names a server that the lookup below does not know.
    app.values["/General/HotKeys"] = "U,SRV1,5,2,51,S,SRV1,5,2,51,S,ABSENT,8,2,52";
    auto* frame = new wxFrame(nullptr, wxID_ANY, "hot keys");
    frame->Show();
    X11HotKeyRegistrar registrar(frame);
    LogCapture logs;
    // Stands in for the server tree: it turns a serial into a connection id and returns false for
    // an unknown server. The comparison ignores case, so the stored "SRV1" matches "srv1".
    RegisteredHotKeys keys(registrar, [](const wxString& serial, uint16_t& id) {
        if (!serial.IsSameAs("srv1", false))
            return false;
        id = 17;
        return true;
    });
    // The grabs report to the frame, which hands the key event on. Bound before registering, so no
    // press can arrive without a handler.
    frame->Bind(EVT_SYSTEM_HOTKEY, [&](wxKeyEvent& e) { keys.handleHotKey(e); });
    keys.registerHotKeys(app);
    // The entry for the absent server counts as registered: its serial is looked up when the key
    // is pressed, not here.
    EXPECT_EQ(keys.registered().size(), 2u);
    EXPECT_TRUE(logs.contains("Failed to register Hot key for server SRV1 address 5")) << "the duplicate";

    // Another X client cannot take a combination held here.
    platform::X11HotKeyGrabs other;
    ASSERT_TRUE(other.open());
    // Modifier 2 with '3' is the stored pair 2,51, which the registrar holds for the frame.
    EXPECT_FALSE(other.grab(2, '3'));

    EventRecorder recorder;
    // The call returns once xdotool has exited, and 0 means it ran without error. The press itself
    // comes back through the X server, so the test still has to wait for the event.
    ASSERT_EQ(std::system("xdotool key ctrl+3"), 0);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_USE_DEVICE));
    QualifiedAddressPayload device;
    ASSERT_TRUE(readEvent<EVT_ID_USE_DEVICE>(*recorder.last(EVT_ID_USE_DEVICE), device));
    EXPECT_EQ(device.address, 5u);
    // The stored entry holds a serial and no connection, so 17 can come just from the lookup given
    // to the constructor.
    EXPECT_EQ(device.connectionId, 17);

    // A press for a server the tree lacks does nothing; the use above
    // arrived first, so once this press is in, nothing more comes.
    ASSERT_EQ(std::system("xdotool key ctrl+4"), 0);
    ASSERT_EQ(std::system("xdotool key ctrl+3"), 0);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_USE_DEVICE, 2));
    EXPECT_EQ(recorder.count(EVT_ID_STOP_USING_DEVICE), 0u);

    keys.unregisterAll();
    EXPECT_TRUE(other.grab(2, '3')) << "after shutdown the combination is free for others";
    other.ungrab(2, '3');
    // The frame's handler refers to the local hot key list, so the frame is destroyed and the
    // deletion pumped through while that list still exists.
    frame->Destroy();
    pumpPending();
}
