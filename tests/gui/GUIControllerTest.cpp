// The main window over an in-memory configuration: the tree follows posted
// connection and device events, the frame's geometry follows the stored
// keys, the close box hides, and after shutdown nothing reaches it.
#include "admin/dialog/AdminRequests.h"
#include "contract/ConfigKeys.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/TreeItemLooks.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/StartServerAdminPayload.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace testing_support;
using namespace tree_test;

namespace {

TEST_F(MainWindow, ConnectionAndDeviceEventsBuildTheTree)
{
    start();
    const wxTreeItemId root = serverTree().root();
    EXPECT_EQ(tree()->GetItemText(root), "USB Hubs");
    EXPECT_EQ(tree()->GetItemImage(root), tree_looks::ImageRoot);

    post(connection(5, ConnectionEvent::StateConnecting, "Hub A"));
    ASSERT_EQ(children(root), 1u);
    EXPECT_EQ(tree()->GetItemText(serverItem(5)), "Connecting to USB hub...");
    EXPECT_EQ(tree()->GetItemImage(serverItem(5)), tree_looks::ImageServerConnecting);
    // Connecting servers leave the root folded; connected ones open it.
    EXPECT_FALSE(tree()->IsExpanded(root));

    post(connection(5, ConnectionEvent::StateConnected, "Hub A", true));
    post(device(5, 1, "Stick"));
    post(inUse(device(5, 2, "Disk"), true));
    ASSERT_EQ(children(root), 1u);
    const wxTreeItemId server = serverItem(5);
    EXPECT_EQ(tree()->GetItemText(server), "Hub A");
    EXPECT_EQ(tree()->GetItemImage(server), tree_looks::ImageServerSecure);
    EXPECT_TRUE(tree()->IsExpanded(root));
    EXPECT_TRUE(tree()->IsExpanded(server));
    ASSERT_EQ(children(server), 2u);
    // Sorted by text; the one in use by this client is bold from its first event.
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = tree()->GetFirstChild(server, cookie);
    EXPECT_EQ(tree()->GetItemText(first), "Disk (In use by you)");
    EXPECT_TRUE(tree()->IsBold(first));
    const wxTreeItemId stick = deviceItem(5, 1);
    EXPECT_EQ(tree()->GetItemText(stick), "Stick ");
    EXPECT_FALSE(tree()->IsBold(stick));
    EXPECT_EQ(tree()->GetItemImage(stick), tree_looks::ImageMassStorage);
    EXPECT_EQ(serverTree().connectionData(server)->serverName, "Hub A");
    EXPECT_TRUE(serverTree().deviceData(first)->inUseByThisClient());
    const std::string shot = saveScreenshot("main-window-tree", controller->frame());
    EXPECT_FALSE(shot.empty());

    // Bound, then released: bold follows, the item and its image stay.
    post(inUse(device(5, 1, "Stick"), true));
    EXPECT_EQ(deviceItem(5, 1), stick);
    EXPECT_TRUE(tree()->IsBold(stick));
    post(device(5, 1, "Stick"));
    EXPECT_FALSE(tree()->IsBold(stick));
    EXPECT_EQ(tree()->GetItemText(stick), "Stick ");

    ConnectionEvent failed = connection(5, ConnectionEvent::StateConnected, "Hub A", true);
    failed.error = true;
    post(failed);
    ASSERT_TRUE(serverItem(5).IsOk());
    EXPECT_EQ(children(serverItem(5)), 0u);
    EXPECT_EQ(tree()->GetItemImage(serverItem(5)), tree_looks::ImageServerClosed);
    EXPECT_FALSE(deviceItem(5, 1).IsOk());

    post(connection(5, ConnectionEvent::StateClosed, "Hub A"));
    EXPECT_FALSE(serverItem(5).IsOk());
    EXPECT_EQ(children(root), 0u);
}

TEST_F(MainWindow, DeviceEventsThatFindNothingAddNothing)
{
    start();
    serverWithTwoDevices();
    const size_t before = tree()->GetCount();
    DeviceEvent gone = device(5, 9, "Gone");
    gone.state = 0;
    post(gone);
    post(device(6, 1, "No such server"));
    EXPECT_EQ(tree()->GetCount(), before);
    EXPECT_FALSE(deviceItem(5, 9).IsOk());
    // A device that goes loses its item; its server and neighbour stay.
    DeviceEvent stickGone = device(5, 1, "Stick");
    stickGone.state = 0;
    post(stickGone);
    EXPECT_FALSE(deviceItem(5, 1).IsOk());
    EXPECT_EQ(children(serverItem(5)), 1u);
    // A closed connection that never had an item leaves none.
    post(connection(9, ConnectionEvent::StateClosed, "Never seen"));
    EXPECT_FALSE(serverItem(9).IsOk());
}

namespace {
// The texts of an item's children in the tree's order.
std::vector<wxString> childTexts(wxTreeCtrl* tree, const wxTreeItemId& parent)
{
    std::vector<wxString> texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
         item = tree->GetNextChild(parent, cookie))
        texts.push_back(tree->GetItemText(item));
    return texts;
}

bool sortedAsTheTreeSorts(const std::vector<wxString>& texts)
{
    return std::is_sorted(texts.begin(), texts.end(),
                          [](const wxString& a, const wxString& b) { return wxStrcmp(a, b) < 0; });
}
} // namespace

// A server that announces thousands of devices at once, then changes all
// of them at once (bound by this client, some renamed): the tree holds
// every device, in the order of their texts, and is thawed once the burst
// is taken.
TEST_F(MainWindow, BurstsOfDeviceEventsKeepTheTreeWholeAndSorted)
{
    start();
    post(connection(5, ConnectionEvent::StateConnected, "Hub A"));
    constexpr uint32_t kDevices = 20000;
    // Falling names: each new device sorts before all that came before.
    for (uint32_t a = 1; a <= kDevices; ++a)
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device(5, a, wxString::Format("D%05u", kDevices - a)));
    ASSERT_TRUE(recorder().waitFor(EVT_ID_DEVICE_EVENT, kDevices));
    pumpPending();
    std::vector<wxString> texts = childTexts(tree(), serverItem(5));
    ASSERT_EQ(texts.size(), kDevices);
    EXPECT_TRUE(sortedAsTheTreeSorts(texts));
    EXPECT_EQ(texts.front(), "D00000 ");
    EXPECT_FALSE(tree()->IsFrozen());

    for (uint32_t a = 1; a <= kDevices; ++a) {
        const wxString name = wxString::Format("D%05u", a % 100 == 0 ? a : kDevices - a);
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), inUse(device(5, a, name), true));
    }
    ASSERT_TRUE(recorder().waitFor(EVT_ID_DEVICE_EVENT, 2 * kDevices));
    pumpPending();
    texts = childTexts(tree(), serverItem(5));
    ASSERT_EQ(texts.size(), kDevices);
    EXPECT_TRUE(sortedAsTheTreeSorts(texts));
    EXPECT_EQ(texts.back(), "D20000 (In use by you)");
    EXPECT_FALSE(tree()->IsFrozen());
    EXPECT_FALSE(saveScreenshot("main-window-tree-burst", controller->frame()).empty());

    // Taken one at a time, each event leaves the tree sorted at once.
    post(device(5, 1, "A first"));
    EXPECT_EQ(childTexts(tree(), serverItem(5)).front(), "A first ");
    post(device(5, kDevices + 1, "Z last"));
    EXPECT_EQ(childTexts(tree(), serverItem(5)).back(), "Z last ");
}

TEST_F(MainWindow, RootLabelSelectionRuleAndCollapse)
{
    start();
    serverWithTwoDevices();
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), "(Please wait, loading driver...)");
    deliver(EVT_ID_TREE_ROOT_LABEL);
    EXPECT_EQ(tree()->GetItemText(serverTree().root()), "USB Hubs (Please wait, loading driver...)");
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), "");
    deliver(EVT_ID_TREE_ROOT_LABEL);
    EXPECT_EQ(tree()->GetItemText(serverTree().root()), "USB Hubs ");

    // A server and a device together: the selection is cleared.
    tree()->SelectItem(deviceItem(5, 1), true);
    tree()->SelectItem(deviceItem(5, 2), true);
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree()->GetSelections(selected), 2u);
    tree()->SelectItem(serverItem(5), true);
    EXPECT_EQ(tree()->GetSelections(selected), 0u);

    tree()->Collapse(serverTree().root());
    EXPECT_FALSE(tree()->IsExpanded(serverItem(5)));
    tree()->Expand(serverTree().root());
    EXPECT_FALSE(tree()->IsExpanded(serverItem(5)));
}

// The activation (double click or Enter) as the tree reports it; the real
// double click on the program's window is the tray shape's test.
TEST_F(MainWindow, ActivatingAFreeDeviceAsksToUseIt)
{
    start();
    serverWithTwoDevices();
    const auto activate = [&](const wxTreeItemId& item) {
        tree()->SelectItem(item);
        wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree(), item);
        tree()->GetEventHandler()->ProcessEvent(event);
        pumpPending();
    };
    activate(serverItem(5));
    activate(serverTree().root());
    EXPECT_EQ(recorder().count(EVT_ID_USE_DEVICE), 0u);
    activate(deviceItem(5, 1));
    ASSERT_EQ(recorder().count(EVT_ID_USE_DEVICE), 1u);
    QualifiedAddressPayload use;
    ASSERT_TRUE(readEvent<EVT_ID_USE_DEVICE>(*recorder().last(EVT_ID_USE_DEVICE), use));
    EXPECT_EQ(use.address, 1u);
    EXPECT_EQ(use.connectionId, 5u);
    activate(deviceItem(5, 2));
    EXPECT_EQ(recorder().count(EVT_ID_STOP_USING_DEVICE), 1u);
}

TEST_F(MainWindow, FrameGeometryFollowsTheStoredKeys)
{
    wxRect screen = wxDisplay(0u).GetGeometry();
    struct Case {
        const char* what;
        std::map<wxString, wxString> keys;
        wxSize size;
        bool centred;
        wxPoint at;
    };
    const Case cases[] = {
        {"nothing stored", {}, {400, 250}, true, {}},
        {"x is 0", {{"/General/MainFrameX", "0"}, {"/General/MainFrameY", "50"}}, {400, 250}, true, {}},
        {"y negative", {{"/General/MainFrameX", "50"}, {"/General/MainFrameY", "-3"}}, {400, 250}, true, {}},
        {"on no display",
         {{"/General/MainFrameX", "9000"},
          {"/General/MainFrameY", "9000"},
          {"/General/MainFrameWidth", "300"},
          {"/General/MainFrameHeight", "200"}},
         {300, 200},
         true,
         {}},
        {"stored point", {{"/General/MainFrameX", "60"}, {"/General/MainFrameY", "70"}}, {400, 250}, false, {60, 70}},
    };
    for (const Case& c : cases) {
        app.values = c.keys;
        controller = std::make_unique<GUIController>("", &app, false);
        wxFrame* frame = controller->frame();
        EXPECT_EQ(frame->GetSize(), c.size) << c.what;
        EXPECT_EQ(frame->GetTitle(), "Tamsel USB Share Client");
        const wxPoint at = frame->GetPosition();
        if (c.centred) {
            EXPECT_NEAR(at.x, screen.x + (screen.width - c.size.x) / 2, 2) << c.what;
            EXPECT_NEAR(at.y, screen.y + (screen.height - c.size.y) / 2, 2) << c.what;
        } else {
            EXPECT_EQ(at, c.at) << c.what;
        }
        EXPECT_FALSE(frame->HasFlag(wxSTAY_ON_TOP));
        EXPECT_FALSE(frame->IsShown()) << "the constructor leaves the frame hidden";
        controller->shutdown();
        controller.reset();
        pumpPending();
    }
    app.values = {{"/General/AlwaysOnTop", "1"}};
    controller = std::make_unique<GUIController>("", &app, false);
    EXPECT_TRUE(controller->frame()->HasFlag(wxSTAY_ON_TOP));
}

// The test display has no notification area: nothing could bring a hidden
// frame back, so it is shown whatever the settings say, and its close box
// asks to quit through the exit chain instead of hiding it. (The tray's own
// cases, with an icon, are the tray tests'.)
TEST_F(MainWindow, InitialWindowCloseBoxAndShowHideEvents)
{
    struct Case {
        bool startMinimized;
        const char* autoMinimize;
    };
    const Case cases[] = {{false, "0"}, {false, "1"}, {true, "0"}, {true, "1"}};
    for (const Case& c : cases) {
        app.startMinimized = c.startMinimized;
        app.values = {{"/General/AutoMinimize", c.autoMinimize}};
        start();
        ASSERT_FALSE(controller->tray().available());
        EXPECT_TRUE(controller->frame()->IsShown()) << c.startMinimized << " " << c.autoMinimize;
        controller->shutdown();
        controller.reset();
        pumpPending();
    }
    app.startMinimized = false;
    app.values.clear();
    start();
    wxFrame* frame = controller->frame();
    EventRecorder recorder;
    EXPECT_FALSE(frame->Close());
    EXPECT_TRUE(frame->IsShown()) << "the exit chain, not the close box, takes the frame down";
    ASSERT_TRUE(recorder.waitFor(EVT_ID_APP_EXIT_REQUEST));
    postEvent<EVT_ID_HIDE_MAIN_FRAME>(appObject());
    deliver(EVT_ID_HIDE_MAIN_FRAME);
    EXPECT_FALSE(frame->IsShown());
    postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
    deliver(EVT_ID_SHOW_MAIN_WINDOW);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->IsIconized());
}

TEST_F(MainWindow, AfterShutdownPostedEventsReachNothing)
{
    app.values = {{"/General/MainFrameX", "60"}, {"/General/MainFrameY", "70"}};
    start();
    serverWithTwoDevices();
    controller->frame()->Hide();
    app.writes.clear();
    controller->shutdown();
    // The position is saved also when the frame was hidden.
    ASSERT_EQ(app.writes.size(), 2u);
    EXPECT_EQ(app.writes[0].key, cfg::MainFrameX.path);
    EXPECT_EQ(app.writes[0].value, "60");
    EXPECT_EQ(app.writes[1].key, cfg::MainFrameY.path);
    EXPECT_EQ(app.writes[1].value, "70");
    pumpPending();
    // The frame is gone: a handler still bound would touch freed windows
    // (the sanitizer trees report that) or write the configuration.
    post(connection(7, ConnectionEvent::StateConnected, "Hub B"));
    post(device(5, 3, "Late"));
    postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
    deliver(EVT_ID_SHOW_MAIN_WINDOW);
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), "late");
    deliver(EVT_ID_TREE_ROOT_LABEL);
    EXPECT_EQ(app.writes.size(), 2u);
    controller.reset();
}

} // namespace

namespace {
// Cancels every password prompt, noting the window it belongs to.
class PasswordPromptCancel : public wxModalDialogHook {
public:
    PasswordPromptCancel() { Register(); }
    ~PasswordPromptCancel() override { Unregister(); }
    PasswordPromptCancel(const PasswordPromptCancel&) = delete;
    PasswordPromptCancel& operator=(const PasswordPromptCancel&) = delete;
    int asked = 0;
    wxWindow* parent = nullptr;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (!dynamic_cast<wxPasswordEntryDialog*>(dialog))
            return wxID_NONE;
        ++asked;
        parent = dialog->GetParent();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override { }
};
} // namespace

TEST_F(MainWindow, AServersAdministrationBlockOpensItsWindowOverTheFrame)
{
    start();
    PasswordPromptCancel prompt;
    StartServerAdminPayload admin;
    const uint8_t block[] = {1, 2, 3};
    ASSERT_TRUE(admin.setData(block, sizeof block));
    admin.connectionId = 4;
    admin.serverName = "Hub";
    // Unasked, the block opens nothing; after the user's Configure for its
    // connection, the prompt opens over the frame, once.
    postEvent<EVT_ID_START_SERVER_ADMIN>(appObject(), admin);
    deliver(EVT_ID_START_SERVER_ADMIN);
    EXPECT_EQ(prompt.asked, 0);
    AdminRequests::requested(admin.connectionId);
    for (int i = 0; i < 2; ++i) {
        postEvent<EVT_ID_START_SERVER_ADMIN>(appObject(), admin);
        deliver(EVT_ID_START_SERVER_ADMIN);
    }
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(prompt.parent, controller->frame());
}
