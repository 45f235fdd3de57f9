// The windows as a person meets them on a desktop with a window manager
// (openbox): its close requests, the focus it gives a new dialog (so that
// Escape reaches it), and the frames it draws round windows of each kind,
// which the toolkit learns only once a window of that kind is shown.
#include "contract/ThreadEvents.h"
#include "gui/SaveablePasswordDialog.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "gui/dialogs/ServerPropertiesController.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "gui/hotkeys/HotKeysController.h"
#include "gui/log/CustomLogViewerController.h"
#include "gui/messages/MessageBoxes.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/ModalDriver.h"
#include "tests/support/gui/Screenshot.h"
#include "tests/support/gui/WindowManager.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <memory>
#include <string>

using namespace testing_support;
using namespace tree_test;

namespace {

constexpr const char* kProductTitle = "Tamsel USB Share Client";

class ManagedWindows : public MainWindow {
protected:
    static void SetUpTestSuite() { manager = std::make_unique<WindowManager>(); }
    static void TearDownTestSuite() { manager.reset(); }
    void SetUp() override
    {
        MainWindow::SetUp();
        if (!manager->running()) {
            ASSERT_TRUE(manager->start()) << manager->error();
        }
    }

    // Escape as the person presses it, once the window manager has given
    // the dialog the focus; true when that ended its modal run.
    static bool escapeEnds(wxDialog& dialog)
    {
        EXPECT_TRUE(pumpUntil([&] { return dialog.IsActive(); })) << "the dialog never had the focus";
        EXPECT_TRUE(WindowManager::pressKeys({"Escape"}));
        return pumpUntil([&] { return !dialog.IsModal(); });
    }

    // A window the toolkit has shown (the window manager may frame and draw
    // it a little later).
    static void waitUntilShown(wxWindow& window)
    {
        ASSERT_TRUE(pumpUntil([&] { return window.IsShownOnScreen(); }));
        pumpPending();
    }

    // The window's picture, taken again until the window is drawn (its
    // middle no longer the screen's black); true when it was saved so.
    static bool saveDrawnScreenshot(const std::string& name, wxWindow& window)
    {
        return pumpUntil([&] {
            wxImage shot;
            if (!shot.LoadFile(saveScreenshot(name, &window), wxBITMAP_TYPE_PNG))
                return false;
            const int x = shot.GetWidth() / 2;
            const int y = shot.GetHeight() / 2;
            return shot.GetRed(x, y) || shot.GetGreen(x, y) || shot.GetBlue(x, y);
        });
    }

    static std::unique_ptr<WindowManager> manager;
};
std::unique_ptr<WindowManager> ManagedWindows::manager;

MessageBoxEvent message(const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = wxOK | wxICON_ERROR;
    return box;
}

} // namespace

// The window manager closes the list window even though it has no close
// box of its own: that close does what OK does, so the next message shows
// the window again, holding only itself.
TEST_F(ManagedWindows, TheListWindowClosedByTheWindowManagerShowsTheNextMessage)
{
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
    MessageBoxes boxes(parent);
    EventBindings bindings(&boxes,
                           {onEvent<EVT_ID_LIST_MESSAGE_BOX>(&MessageBoxes::handleDisplayCoalescableMessageBox)});
    for (const char* text : {"first", "second"})
        postEvent<EVT_ID_LIST_MESSAGE_BOX>(appObject(), message(text));
    ASSERT_TRUE(pumpUntil([&] { return boxes.listWindow() && boxes.rowCount() == 2; }));
    waitUntilShown(*boxes.listWindow());

    // Asked again until the window manager has mapped it.
    ASSERT_TRUE(pumpUntil([] { return WindowManager::requestClose(kProductTitle); }));
    ASSERT_TRUE(pumpUntil([&] { return !boxes.listWindow()->IsShown(); }));
    EXPECT_EQ(boxes.rowCount(), 0);
    EXPECT_EQ(boxes.listControl()->GetItemCount(), 0);

    postEvent<EVT_ID_LIST_MESSAGE_BOX>(appObject(), message("after the close"));
    ASSERT_TRUE(pumpUntil([&] { return boxes.listWindow()->IsShownOnScreen(); })) << "shown again";
    ASSERT_EQ(boxes.listControl()->GetItemCount(), 1);
    EXPECT_EQ(boxes.listControl()->GetItemText(0), "after the close");
    bindings.reset();
    parent->Destroy();
    pumpPending();
}

// Started hidden to the tray (and shown from it, or by the pipe's SHOW)
// with a server of 32 devices, the frame keeps the size it had stored and
// writes that size back; also on a desktop without a window manager.
TEST_F(ManagedWindows, AFrameStartedHiddenKeepsItsStoredSizeWhenShown)
{
    ChildProcess trayHost({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                           "32", "--SetDockType", "false"},
                          ChildProcess::Pipes::None);
    ASSERT_TRUE(trayHost.started());
    ASSERT_TRUE(pumpUntil([] { return wxTaskBarIcon::IsAvailable(); }));
    for (const bool managed : {true, false}) {
        if (!managed)
            manager->stop();
        app.values = {
            {"/General/AutoMinimize", "1"}, {"/General/MainFrameWidth", "400"}, {"/General/MainFrameHeight", "250"}};
        app.writes.clear();
        start();
        wxFrame* frame = controller->frame();
        ASSERT_TRUE(controller->tray().available());
        EXPECT_FALSE(frame->IsShown());
        post(connection(5, ConnectionEvent::StateConnected, "Hub A"));
        for (uint32_t address = 1; address <= 32; ++address)
            post(device(5, address, wxString::Format("Device %02u", address)));

        postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
        deliver(EVT_ID_SHOW_MAIN_WINDOW);
        waitUntilShown(*frame);
        EXPECT_TRUE(saveDrawnScreenshot(managed ? "main-window-shown-after-a-hidden-start"
                                                : "main-window-shown-after-a-hidden-start-unmanaged",
                                        *frame));
        EXPECT_EQ(frame->GetSize(), wxSize(400, 250)) << managed;
        // While a window manager frames the window for the first time the
        // toolkit passes through the size with the frame's border added;
        // what stays is the stored size, and no size is ever the tree's.
        for (const InMemoryApplication::Write& write : app.writes) {
            if (write.key == "/General/MainFrameHeight") {
                EXPECT_LT(std::stol(write.value.ToStdString()), 300) << managed;
            }
        }
        EXPECT_EQ(app.values["/General/MainFrameWidth"], "400") << managed;
        EXPECT_EQ(app.values["/General/MainFrameHeight"], "250") << managed;
        controller->shutdown();
        controller.reset();
        pumpPending();
    }
    manager->stop();
}

// Escape ends each dialog as its Cancel or Close button does: nothing is
// stored and nothing is asked of the engine, whatever was changed first.
TEST_F(ManagedWindows, EscapeCancelsEachDialogWithNothingSentOrStored)
{
    ConnectionEvent server = connection(3, ConnectionEvent::StateConnected, "Hub A");
    struct Case {
        const char* what;
        std::function<void(wxDialog&)> change;
        std::function<void()> run;
    };
    wxString password = "unset";
    const Case cases[] = {
        {"device password", [](wxDialog& d) { XRCCTRL(d, "passwordTextCtrl", wxTextCtrl)->SetValue("typed"); },
         [&] {
             SaveablePasswordDialog dialog(nullptr, "Password", "4.1.9", true);
             password = dialog.getPassword();
             EXPECT_FALSE(dialog.isSaveChecked());
         }},
        {"settings", [](wxDialog& d) { XRCCTRL(d, "serverPingPeriodTextCtrl", wxTextCtrl)->SetValue("7"); },
         [&] { SettingsDialogController dialog(nullptr, &app); }},
        {"hot keys", [](wxDialog& d) { EXPECT_TRUE(chooseString(XRCCTRL(d, "useChoice", wxChoice), "CTRL+5")); },
         [&] { HotKeysController dialog(nullptr, &app, "Stick", "SERIAL-3", 1); }},
        {"server properties", [](wxDialog&) {}, [&] { ServerPropertiesController dialog(&app, nullptr, server); }},
    };
    for (const Case& c : cases) {
        app.writes.clear();
        recorder().clear();
        bool ended = false;
        DialogDriver driver([&](wxDialog& dialog) {
            c.change(dialog);
            waitUntilShown(dialog);
            wxString shot = wxString("escape-") + c.what;
            shot.Replace(" ", "-");
            EXPECT_TRUE(saveDrawnScreenshot(shot.ToStdString(), dialog));
            ended = escapeEnds(dialog);
        });
        c.run();
        EXPECT_TRUE(driver.ran()) << c.what;
        EXPECT_TRUE(ended) << c.what;
        EXPECT_TRUE(pumpPosted());
        EXPECT_TRUE(app.writes.empty()) << c.what;
        EXPECT_TRUE(recorder().events().empty()) << c.what << " posted " << recorder().events().front()->GetId();
    }
    EXPECT_EQ(password, "");

    // The modeless System Messages window hides, as its Close button does.
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
    CustomLogViewerController log(parent, "");
    postEvent<EVT_ID_SHOW_LOG_VIEWER>(appObject());
    wxWindow* window = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        window = wxWindow::FindWindowByName("customLogViewer");
        return window && window->IsShownOnScreen() && static_cast<wxDialog*>(window)->IsActive();
    }));
    EXPECT_TRUE(saveDrawnScreenshot("escape-system-messages", *window));
    ASSERT_TRUE(WindowManager::pressKeys({"Escape"}));
    EXPECT_TRUE(pumpUntil([&] { return !window->IsShown(); }));
    log.stop();
    parent->Destroy();
    pumpPending();
}

// The manual server list fits its buttons inside its client area, also
// after the resizable System Messages window, whose frame is taller, was
// shown first.
TEST_F(ManagedWindows, TheServerListHoldsItsButtonsAfterSystemMessagesWasOpened)
{
    start();
    waitUntilShown(*controller->frame());
    postEvent<EVT_ID_SHOW_LOG_VIEWER>(appObject());
    wxWindow* log = nullptr;
    ASSERT_TRUE(
        pumpUntil([&] { return (log = wxWindow::FindWindowByName("customLogViewer")) && log->IsShownOnScreen(); }));
    log->Close();
    ASSERT_TRUE(pumpUntil([&] { return !log->IsShown(); }));

    wxSize client;
    wxRect close;
    DialogDriver driver([&](wxDialog& dialog) {
        waitUntilShown(dialog);
        // Drawn, so framed by the window manager and its frame known.
        EXPECT_TRUE(saveDrawnScreenshot("manual-server-list-after-system-messages", dialog));
        client = dialog.GetClientSize();
        wxWindow* button = dialog.FindWindow(wxID_OK);
        ASSERT_NE(button, nullptr);
        close = wxRect(dialog.ScreenToClient(button->GetScreenPosition()), button->GetSize());
        clickButtonId(dialog, wxID_OK);
    });
    SpecifyHubsDialogController hubs(controller->frame(), &app);
    ASSERT_TRUE(driver.ran());
    EXPECT_TRUE(wxRect(client).Contains(close)) << "Close at " << close.x << "," << close.y << " " << close.width << "x"
                                                << close.height << " in " << client.x << "x" << client.y;
}

// The Hot Keys dialog opens at its layout's size, wide enough for its title.
TEST_F(ManagedWindows, HotKeysOpensAtItsLayoutsSizeWithItsTitleWhole)
{
    wxSize client;
    wxString title;
    int titleWidth = 0;
    int width = 0;
    DialogDriver driver([&](wxDialog& dialog) {
        waitUntilShown(dialog);
        EXPECT_TRUE(saveDrawnScreenshot("hot-keys-dialog", dialog));
        client = dialog.GetClientSize();
        width = dialog.GetSize().x;
        title = dialog.GetTitle();
        titleWidth = dialog.GetTextExtent(title).x;
        clickButton(dialog, "cancelButton");
    });
    HotKeysController dialog(nullptr, &app, "Mass Storage Stick", "SERIAL-3", 1);
    ASSERT_TRUE(driver.ran());
    EXPECT_EQ(client, wxSize(400, 300));
    EXPECT_EQ(title, "Setup Hot Keys (Mass Storage Stick)");
    // The title bar's three buttons take a little over 60 pixels.
    EXPECT_LT(titleWidth, width - 100) << title;
}
