// The three popup menus: trimmed once by the show and hide lists, their
// states set for the clicked item without a popup, one real popup of each
// dismissed by Escape, and the keyboard shortcuts of the main window.
#include "gui/DeviceTreeItemData.h"
#include "gui/ConnectionTreeItemData.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace tree_test;

namespace {

// Each separator becomes "-", so a comparison with an expected list also checks where the
// separators stand and which of them are left after trimming. GetItemLabelText drops mnemonics and
// accelerators, so the expected texts are the plain labels.
std::vector<std::string> labels(wxMenu* menu)
{
    std::vector<std::string> out;
    for (wxMenuItem* item : menu->GetMenuItems())
        out.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().ToStdString());
    return out;
}

// Looks an item up by its resource name. The result is null once trimming has taken the item out
// of the menu, so a test that dereferences it must first start the window with lists that keep
// that item.
wxMenuItem* menuItem(wxMenu* menu, const char* name)
{
    return menu->FindItem(XRCID(name));
}

using Labels = std::vector<std::string>;

// Fixture for tests that start the window themselves: configuration values which shape the menus
// must be in place before the start, while the state setters read theirs at each call, so a test
// may change those values later.
class Menus : public MainWindow {
protected:
    PopupMenus& menus() { return controller->menus(); }
    void startWith(std::map<wxString, wxString> keys, bool serviceGui = false)
    {
        // The map is replaced as a whole, so nothing from an earlier start in the same test
        // carries over. For a second start, the tests first shut the running controller down and
        // reset it.
        app.values = std::move(keys);
        app.serviceGuiMark = serviceGui;
        start();
    }
    // A key event as the frame's char hook receives it.
    void press(int code, int modifiers, wxChar letter = 0)
    {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = code;
        // A code below 128 doubles as its own character, so 'D' gives 'D'. Function keys have
        // larger codes and get 0, as keys without a character do.
        key.m_uniChar = letter ? letter : static_cast<wxChar>(code < 128 ? code : 0);
        key.SetShiftDown((modifiers & wxMOD_SHIFT) != 0);
        key.SetAltDown((modifiers & wxMOD_ALT) != 0);
        key.SetControlDown((modifiers & wxMOD_CONTROL) != 0);
        key.SetEventObject(controller->frame());
        // True when no handler took the key or when one took it and called Skip(), the two ways in
        // which a key goes on to the focused control. ProcessEvent has to run first, because
        // GetSkipped() is only meaningful after it.
        skipped = !controller->frame()->GetEventHandler()->ProcessEvent(key) || key.GetSkipped();
        // Delivers what the shortcut posted, so that the recorder can be checked directly after
        // press().
        pumpPending();
    }
    // Outcome of the latest press(); each call overwrites it.
    bool skipped = false;
};

TEST_F(Menus, DefaultMenusOfTheTrayShapeAndTheServiceGui)
{
    // With no hide list stored at all, a built-in selection applies: the root menu has 11 rows
    // here, against 14 when an empty list is stored. The server menu begins with "-" because
    // separators stay even when the rows above them are hidden.
    startWith({});
    EXPECT_EQ(labels(menus().root()),
              (Labels{"Auto-Find Hubs", "Specify Hubs...", "Install Client as a Service", "-", "Start minimized",
                      "Always On Top", "System Messages", "-", "About", "-", "Exit"}));
    EXPECT_EQ(labels(menus().server()), (Labels{"-", "Reverse Clients...", "-", "Properties"}));
    EXPECT_EQ(
        labels(menus().device()),
        (Labels{"Use this device", "-", "Rename...", "Custom Event Handler...", "Hot-Keys...", "-", "Properties"}));
    controller->shutdown();
    controller.reset();
    startWith({}, true);
    EXPECT_EQ(labels(menus().root())[2], "Uninstall Client Service");
    // The service GUI has no Hot-Keys row, which is also why its device menu counts 11 rows
    // instead of 12 in the list test below.
    EXPECT_EQ(labels(menus().device()),
              (Labels{"Use this device", "-", "Rename...", "Custom Event Handler...", "-", "Properties"}));
}

TEST_F(Menus, ShowAndHideLists)
{
    // The server menu is compared row by row, the other two only by their number of rows,
    // separators included.
    struct Case {
        const char* what;
        const char* hide;
        bool serviceGui;
        Labels server;
        size_t rootCount;
        size_t deviceCount;
    };
    const Labels fullServer = {
        "Auto-Use all on this Hub", "Use All on this Hub", "-", "Reverse Clients...", "-", "Properties"};
    // A plain key takes the properties row from the server menu (6 to 5) and the device menu (12
    // to 11); the root menu has no such row and stays at 14. A label matches when it occurs inside
    // the hide text, as the surrounding "x" shows. In the last case the root row reads "Uninstall
    // Client Service", which that text does not contain, so 14 rows remain.
    const Case cases[] = {
        {"nothing hidden", "", false, fullServer, 14, 12},
        {"a key hides in every menu",
         "PROPERTIES_MENU_ITEM",
         false,
         {"Auto-Use all on this Hub", "Use All on this Hub", "-", "Reverse Clients...", "-"},
         14,
         11},
        {"behind a menu name only there",
         "ServerMenu^PROPERTIES_MENU_ITEM",
         false,
         {"Auto-Use all on this Hub", "Use All on this Hub", "-", "Reverse Clients...", "-"},
         14,
         12},
        {"a menu name in other letter case", "servermenu^PROPERTIES_MENU_ITEM", false, fullServer, 14, 12},
        {"a key in lower case is no label", "properties_menu_item", false, fullServer, 14, 12},
        {"a label text",
         "Reverse Clients...",
         false,
         {"Auto-Use all on this Hub", "Use All on this Hub", "-", "Properties"},
         14,
         12},
        {"the service item by its text", "x Install Client as a Service x", false, fullServer, 13, 12},
        {"the manual server list by its key", "SPECIFY_HUBS_MENU_ITEM", false, fullServer, 13, 12},
        {"the manual server list by its key of an earlier release", "HUB_LIST_MENU_ITEM", false, fullServer, 13, 12},
        {"the service GUI keeps its own item", "Install Client as a Service", true, fullServer, 14, 11},
    };
    // The lists are applied while the window starts, so each case needs a new controller.
    for (const Case& c : cases) {
        // The empty hide list is stored on purpose: leaving the key out would bring back the
        // default hiding.
        startWith({{"/General/HideMenuItems", c.hide}, {"/General/ShowMenuItems", "Use All on this Hub"}},
                  c.serviceGui);
        EXPECT_EQ(labels(menus().server()), c.server) << c.what;
        EXPECT_EQ(labels(menus().root()).size(), c.rootCount) << c.what;
        EXPECT_EQ(labels(menus().device()).size(), c.deviceCount) << c.what;
        controller->shutdown();
        controller.reset();
    }
    // The use-all item needs its label in the current language, not its key.
    startWith({{"/General/HideMenuItems", ""}, {"/General/ShowMenuItems", "USE_DEVICES_ON_HUB_MENU_ITEM"}});
    // A hidden item is removed, not merely disabled, so the lookup finds nothing.
    EXPECT_EQ(menuItem(menus().server(), "shareServerMenuItem"), nullptr);
}

TEST_F(Menus, StatesFollowTheSelectionAndTheAutoUseKeys)
{
    // The automatic-use rows are hidden by default. Without the empty hide list the lookups below
    // would return null.
    startWith({{"/General/HideMenuItems", ""}, {"/General/ShowMenuItems", "Use All on this Hub"}});
    serverWithTwoDevices();
    post(connection(6, ConnectionEvent::StateConnecting, "Hub B"));
    const ConnectionTreeItemData& hubA = *serverTree().connectionData(serverItem(5));
    const ConnectionTreeItemData& hubB = *serverTree().connectionData(serverItem(6));
    wxMenu* server = menus().server();
    tree()->SelectItem(serverItem(5));
    menus().setServerMenuStates(hubA);
    EXPECT_TRUE(menuItem(server, "reverseClientsMenuItem")->IsEnabled());
    EXPECT_TRUE(menuItem(server, "serverPropertiesMenuItem")->IsEnabled());
    EXPECT_FALSE(menuItem(server, "autoShareServerMenuItem")->IsChecked());
    // The clicked server counts as well as the selection: hub A is still the selected one, yet the
    // data of hub B decides here.
    menus().setServerMenuStates(hubB);
    EXPECT_FALSE(menuItem(server, "reverseClientsMenuItem")->IsEnabled()) << "still connecting";
    // Both servers are selected from here on. The same hub A data that enabled these two rows
    // above now disables them, as they apply to a single server.
    tree()->SelectItem(serverItem(6), true);
    menus().setServerMenuStates(hubA);
    EXPECT_FALSE(menuItem(server, "reverseClientsMenuItem")->IsEnabled());
    EXPECT_FALSE(menuItem(server, "serverPropertiesMenuItem")->IsEnabled());

    // The device key of Stick (product 0, vendor 0 on "SERIAL-5") alone.
    app.values["/AutoShare/SERIAL-5.0.0"] = "1";
    // Clears the two servers from the selection, so that only the device counts.
    tree()->UnselectAll();
    tree()->SelectItem(deviceItem(5, 1));
    wxMenu* device = menus().device();
    const DeviceTreeItemData& stick = *serverTree().deviceData(deviceItem(5, 1));
    menus().setDeviceMenuStates(stick);
    EXPECT_TRUE(menuItem(device, "autoShareDeviceMenuItem")->IsChecked());
    EXPECT_TRUE(menuItem(device, "autoShareDeviceMenuItem")->IsEnabled());
    EXPECT_FALSE(menuItem(device, "autoSharePortMenuItem")->IsChecked());
    EXPECT_EQ(menuItem(device, "shareMenuItem")->GetItemLabelText(), "Use this device");
    // The menu object is reused, so each call must overwrite the label left by the one before:
    // device 1 gives "Use this device", device 2 "Stop using this device".
    menus().setDeviceMenuStates(*serverTree().deviceData(deviceItem(5, 2)));
    EXPECT_EQ(menuItem(device, "shareMenuItem")->GetItemLabelText(), "Stop using this device");

    // Everything on: checked and disabled, the use item too.
    app.values["/AutoShare/All"] = "1";
    menus().setDeviceMenuStates(stick);
    for (const char* name : {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem"}) {
        EXPECT_TRUE(menuItem(device, name)->IsChecked()) << name;
        EXPECT_FALSE(menuItem(device, name)->IsEnabled()) << name;
    }
    EXPECT_FALSE(menuItem(device, "shareMenuItem")->IsEnabled());
    menus().setServerMenuStates(hubA);
    EXPECT_TRUE(menuItem(server, "autoShareServerMenuItem")->IsChecked());
    EXPECT_FALSE(menuItem(server, "autoShareServerMenuItem")->IsEnabled());
    menus().setRootMenuStates();
    EXPECT_TRUE(menuItem(menus().root(), "autoShareAllMenuItem")->IsChecked());
    // Automatic finding is shown as on although this test stores no value for it.
    EXPECT_TRUE(menuItem(menus().root(), "autoFindMenuItem")->IsChecked());
}

TEST_F(Menus, AServerNameThatCannotBeAKeyReadsNoAutoUseKey)
{
    // Makes the server's name part of its automatic-use key, which is what brings the name check
    // into play.
    app.qualifyByName = true;
    startWith({{"/General/HideMenuItems", ""}, {"/AutoShare/evil/../All", "1"}, {"/AutoShare/Hub: A 1", "1"}});
    post(connection(5, ConnectionEvent::StateConnected, "evil/../All"));
    post(connection(6, ConnectionEvent::StateConnected, "Hub: A 1"));
    tree()->SelectItem(serverItem(5));
    menus().setServerMenuStates(*serverTree().connectionData(serverItem(5)));
    // A value is stored under exactly this name, yet the item stays unchecked: a name with slashes
    // is not looked up, since as a path it could lead to another key such as "/AutoShare/All".
    EXPECT_FALSE(menuItem(menus().server(), "autoShareServerMenuItem")->IsChecked());
    tree()->UnselectAll();
    tree()->SelectItem(serverItem(6));
    menus().setServerMenuStates(*serverTree().connectionData(serverItem(6)));
    EXPECT_TRUE(menuItem(menus().server(), "autoShareServerMenuItem")->IsChecked()) << "blanks and ':' are fine";
}

// The device menu's commands are named once, in the menus' table: every
// item of the layout has a command there and every command an item, and a
// click runs the command of its own row.
TEST_F(Menus, EachDeviceMenuItemOfTheLayoutHasItsCommand)
{
    startWith({});
    std::vector<std::string> layout;
    // Loads the layout afresh, because the window's own menu has already been trimmed. This copy
    // is attached to no window, so the test owns it and must delete it.
    std::unique_ptr<wxMenu> untrimmed(wxXmlResource::Get()->LoadMenu("DeviceMenu"));
    ASSERT_NE(untrimmed, nullptr);
    for (wxMenuItem* item : untrimmed->GetMenuItems())
        if (!item->IsSeparator())
            layout.push_back(wxXmlResource::FindXRCIDById(item->GetId()).ToStdString());
    const std::vector<const char*> names = PopupMenus::deviceItemNames();
    // Compares the order too, so the rows of the table must follow the order of the layout.
    EXPECT_EQ(layout, std::vector<std::string>(names.begin(), names.end()));

    // The three automatic-use rows differ only in their scope.
    serverWithTwoDevices();
    tree()->SelectItem(deviceItem(5, 1));
    const char* const items[] = {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem"};
    const int toggles[] = {EVT_ID_TOGGLE_AUTO_USE_DEVICE, EVT_ID_TOGGLE_AUTO_USE_PORT,
                           EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT};
    // Items and toggles are paired by index. Clearing the recorder first keeps the previous click
    // out of the counts, which demand one event of the row's own kind and none of the other two.
    for (size_t i = 0; i < std::size(items); ++i) {
        recorder().clear();
        wxCommandEvent click(wxEVT_MENU, XRCID(items[i]));
        controller->frame()->GetEventHandler()->ProcessEvent(click);
        ASSERT_TRUE(recorder().waitFor(toggles[i], 1)) << items[i];
        for (int toggle : toggles)
            EXPECT_EQ(recorder().count(toggle), toggle == toggles[i] ? 1u : 0u) << items[i];
        EXPECT_EQ(recorder().last(toggles[i])->GetPayload<ToggleAutoUsePayload>().address, 1u) << items[i];
    }
}

TEST_F(Menus, EachMenuPopsUpOverTheTreeAndEscapeClosesIt)
{
    startWith({});
    serverWithTwoDevices();
    ASSERT_TRUE(pumpUntil([&] { return controller->frame()->IsShownOnScreen(); }));
    struct Case {
        wxTreeItemId item;
        const char* shot;
    };
    const Case cases[] = {{serverTree().root(), "menu-root"},
                          {serverItem(5), "menu-server"},
                          {deviceItem(5, 1), "menu-device-over-tree"}};
    for (const Case& c : cases) {
        wxRect row;
        // The rectangle covers only the label, so the pointer lands on the text: for a row 20
        // pixels high, 4 to the right and 10 down from its corner.
        tree()->GetBoundingRect(c.item, row, true);
        wxUIActionSimulator input;
        input.MouseMove(tree()->ClientToScreen(row.GetPosition() + wxPoint(4, row.height / 2)));
        pumpPending();
        // While the menu is up its own loop runs: photograph it, then Escape.
        int ticks = 0;
        wxTimer closer;
        // The third tick comes after about 450 ms and takes the picture once. Escape is sent then
        // and again on each later tick, in case the first one did not close the menu.
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (++ticks == 3)
                saveScreenshot(c.shot);
            if (ticks >= 3)
                wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        closer.Start(150);
        // Returns only once the popup has closed, which is why the timer must already be running.
        controller->showContextMenuForItem(c.item);
        // Stopped at once, so that no late Escape reaches the window or the next menu.
        closer.Stop();
        EXPECT_GE(ticks, 3) << c.shot << ": the popup returned before it was shown";
        EXPECT_TRUE(tree()->IsSelected(c.item)) << c.shot;
        tree()->UnselectAll();
    }
}

TEST_F(Menus, KeyboardShortcuts)
{
    startWith({{"/General/PresavedPasswords", "SERIAL-5.12,pw12"}});
    serverWithTwoDevices();
    // The shortcut goes by the focused item; nothing is selected here.
    tree()->SetFocusedItem(deviceItem(5, 1));
    recorder().clear();
    // Shift+F9 on address 1 while only address 12 has a password: nothing.
    press(WXK_F9, wxMOD_SHIFT);
    // The key is consumed even though there was nothing to forget. "SERIAL-5.1" is only the
    // beginning of the stored "SERIAL-5.12", so addresses must be compared whole.
    EXPECT_FALSE(skipped);
    EXPECT_EQ(recorder().count(EVT_ID_PRESAVED_PASSWORD), 0u);
    // The stored name is in lower case and still matches the server's "SERIAL-5", and the list is
    // read at the key press, not at the start.
    app.values["/General/PresavedPasswords"] = "serial-5.1,pw1,SERIAL-5.12,pw12";
    const auto forget = [&] { press(WXK_F9, wxMOD_SHIFT); };
    wxTEST_DIALOG(forget(), wxExpectModal<wxMessageDialog>(wxID_OK));
    ASSERT_EQ(recorder().count(EVT_ID_PRESAVED_PASSWORD), 1u);
    AddressConnIdStringPayload one;
    ASSERT_TRUE(readEvent<EVT_ID_PRESAVED_PASSWORD>(*recorder().last(EVT_ID_PRESAVED_PASSWORD), one));
    EXPECT_EQ(one.address, 1u);
    EXPECT_EQ(one.connectionId, 5u);
    // An empty password is the request to forget the one stored for this device.
    EXPECT_TRUE(one.string.empty());

    // Shift+F8 (Ctrl too): every password, and the notice after it.
    recorder().clear();
    const auto forgetAll = [&] { press(WXK_F8, wxMOD_SHIFT | wxMOD_CONTROL); };
    wxTEST_DIALOG(forgetAll(), wxExpectModal<wxMessageDialog>(wxID_OK));
    // Exactly two events, in this order: one request for all passwords, not one for each device,
    // then the notice.
    ASSERT_EQ(recorder().events().size(), 2u);
    EXPECT_EQ(recorder().events()[0]->GetId(), EVT_ID_PRESAVED_PASSWORD);
    EXPECT_EQ(recorder().events()[1]->GetId(), EVT_ID_MESSAGE_BOX);

    // Alt+D posts once and goes on; D, F8 and F9 alone are the tree's.
    recorder().clear();
    press('D', wxMOD_ALT);
    EXPECT_TRUE(skipped);
    EXPECT_EQ(recorder().count(EVT_ID_DEBUG_MODE_REQUEST), 1u);
    for (int code : {int('D'), int('C'), int(WXK_F8), int(WXK_F9)}) {
        press(code, wxMOD_NONE);
        EXPECT_TRUE(skipped) << code;
    }
    // The single event is the one from Alt+D; the four plain keys added none.
    EXPECT_EQ(recorder().events().size(), 1u);
}

} // namespace
