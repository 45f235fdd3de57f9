// The tray shape as the person meets it: the real program in a process of
// its own on this test's display, connected to the simulated server. Its
// window lists the server and its devices; a double click on a device binds
// it (the stand-in driver enumerates it) and the item turns bold. The
// server's administration opens from its properties, over the connection.
#include "SimHostile.h"
#include "foundation/Language.h"
#include "gui/GUIController.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "platform/DriverPrograms.h"
#include "tests/support/Sanitized.h"
#include "tests/admin/AdminPeer.h"
#include "tests/gui/TreeEventBuilders.h"
#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"
#include "tests/pipe/PipeTestSupport.h"
#include "tests/support/LeftProcessGuard.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <grp.h>
#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Last: it brings the X headers' names, which the toolkit's must not meet.
#include "tests/gui/engine/TrayWindows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;
using namespace tray_windows;
using pipe_test::kOtherGid;
using pipe_test::kOtherUid;

namespace {

constexpr const char* kTrayTitle = "Tamsel USB Share Client";
// Higher than any menu of a few rows can be while it is still being laid out.
constexpr int kMenuRowsAtLeast = 60;
// The root menu's entries, counted from its top: with the items the menu
// hides by default, and with only the update check hidden.
constexpr int kHubListEntry = 2;
constexpr int kExitEntry = 8;
constexpr int kSettingsEntry = 8;

// Where a dialog's parts lie, relative to its window, as the same dialog is
// laid out here, on the same display with the same fonts and texts: the
// program's own dialog is then clicked at those places.
struct DialogLayout {
    wxSize size;
    std::map<std::string, wxRect> parts; // by control name
    std::vector<wxRect> tabs;            // the notebook's tabs, in order
};

wxRect placeIn(wxWindow& top, wxWindow& part)
{
    return wxRect(part.GetScreenPosition() - top.GetScreenPosition(), part.GetSize());
}

void readLayout(wxDialog& dialog, const std::vector<const char*>& names, const char* notebookName, DialogLayout& out)
{
    pumpUntil([&] { return dialog.IsShownOnScreen(); });
    pumpPending();
    out.size = dialog.GetSize();
    auto* notebook = dynamic_cast<wxNotebook*>(dialog.FindWindow(XRCID(notebookName)));
    if (!notebook || notebook->GetPageCount() == 0)
        return;
    // The tabs lie in the strip above the pages: each is the run of points
    // in the strip's middle row that hit it.
    const int strip = notebook->GetPage(0)->GetScreenPosition().y - notebook->GetScreenPosition().y;
    const wxPoint notebookAt = placeIn(dialog, *notebook).GetPosition();
    out.tabs.assign(notebook->GetPageCount(), wxRect());
    for (int x = 0; x < notebook->GetSize().x; ++x) {
        const int hit = notebook->HitTest(wxPoint(x, strip / 2));
        if (hit < 0 || static_cast<size_t>(hit) >= out.tabs.size())
            continue;
        wxRect& tab = out.tabs[static_cast<size_t>(hit)];
        const wxRect column(notebookAt.x + x, notebookAt.y, 1, strip);
        tab = tab.IsEmpty() ? column : tab.Union(column);
    }
    // A part on a page is placed once its page is shown.
    for (const char* name : names) {
        wxWindow* part = dialog.FindWindow(XRCID(name));
        if (!part)
            continue;
        for (size_t page = 0; page < notebook->GetPageCount(); ++page)
            if (notebook->GetPage(page)->IsDescendant(part) && notebook->GetSelection() != static_cast<int>(page)) {
                notebook->ChangeSelection(page);
                pumpUntil([&] { return part->IsShownOnScreen(); });
                pumpPending();
            }
        out.parts[name] = placeIn(dialog, *part);
    }
    notebook->ChangeSelection(0);
    pumpPending();
}

DialogLayout settingsLayout()
{
    InMemoryApplication app;
    DialogLayout layout;
    DialogDriver driver([&](wxDialog& dialog) {
        readLayout(dialog,
                   {"settingsSaveButton", "settingsDefaultsButton", "autoUseQualifyNameCheckBox", "languageChoice"},
                   "ID_NOTEBOOK", layout);
        clickButton(dialog, "settingsCancelButton");
    });
    SettingsDialogController controller(nullptr, &app);
    EXPECT_TRUE(driver.ran());
    return layout;
}

DialogLayout specifyHubsLayout()
{
    InMemoryApplication app;
    DialogLayout layout;
    DialogDriver driver([&](wxDialog& dialog) {
        readLayout(dialog, {"addButton", "wxID_OK"}, "notebook", layout);
        clickButtonId(dialog, wxID_OK);
    });
    SpecifyHubsDialogController controller(nullptr, &app);
    EXPECT_TRUE(driver.ran());
    return layout;
}

class TrayShape : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::setenv("ZR_PLATFORM_ROOT", folder.file("platform").c_str(), 1);
        platform::stopStandInDriver(true);
    }

    std::map<std::string, std::string> windowedEnv() const
    {
        auto env = folder.env();
        env["DISPLAY"] = std::getenv("DISPLAY");
        // A start with no stored language takes the environment's.
        env["LANG"] = "en_US.UTF-8";
        return env;
    }
    std::string standInStatus() { return readFileText(folder.file("platform") + "/devices/qxusb3hc.status"); }

    std::unique_ptr<BackgroundProcess> startTray()
    {
        return std::make_unique<BackgroundProcess>(std::vector<std::string>{program_test::binaryPath("zrui"),
                                                                            "--config=" + folder.configFile(),
                                                                            "--log=" + folder.logFile()},
                                                   windowedEnv(), folder.file("tray.out"));
    }
    // The program's main window, once it is shown.
    wxRect waitForFrame()
    {
        wxRect shown;
        EXPECT_TRUE(
            pumpUntil([&] { return !(shown = windows.find(kTrayTitle)).IsEmpty(); }, testing_support::kWaitLimit))
            << readFileText(folder.file("tray.out")) << folder.log();
        return shown;
    }
    // Keys typed as the person would, to whichever window the pointer is
    // over (or the menu that holds the keyboard).
    void type(const std::vector<std::string>& keys, bool text = false)
    {
        std::vector<std::string> argv = {"/usr/bin/xdotool", text ? "type" : "key", "--delay", "40"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        std::map<std::string, std::string> env = {{"DISPLAY", std::getenv("DISPLAY")}};
        ProcessResult typed = runProcess(argv, env);
        EXPECT_EQ(typed.exitCode, 0) << typed.err;
    }
    void click(const wxPoint& at, int button = wxMOUSE_BTN_LEFT)
    {
        input.MouseMove(at);
        pumpPending();
        input.MouseClick(button);
        pumpPending();
    }
    // The root menu of the tree (a right click on its root), then the entry
    // that many steps down.
    void chooseFromRootMenu(const wxRect& frame, const RowGeometry& rows, int steps)
    {
        const int before = windows.viewableTopLevels();
        click(frame.GetPosition() + rows.root.GetPosition() + wxPoint(8, rows.root.height / 2), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() > before; }, testing_support::kWaitLimit))
            << "no menu";
        type(std::vector<std::string>(static_cast<size_t>(steps), "Down"));
        type({"Return"});
    }
    // The question the program asks in a box of its own over `frame`,
    // answered with the key; the screen is saved under the name first.
    void answerQuestion(const wxRect& frame, const char* key, const std::string& shot)
    {
        wxRect& box = question;
        ASSERT_TRUE(pumpUntil([&] { return !(box = windows.findOther(kTrayTitle, frame)).IsEmpty(); },
                              testing_support::kWaitLimit))
            << "no question";
        input.MouseMove(centreOf(box, wxRect(wxPoint(0, 0), box.GetSize())));
        pumpPending();
        saveScreenshot(shot);
        type({key});
    }
    // The instance started after `previous` (a program of this test, its
    // mark inherited), once the pipe answers: its process id.
    pid_t nextInstance(pid_t previous)
    {
        pid_t next = 0;
        EXPECT_TRUE(pumpUntil(
            [&] {
                for (const MarkedProcess& p : markedProcesses())
                    if (p.pid != previous && p.commandLine.find("/zrui --config=") != std::string::npos)
                        next = p.pid;
                return next != 0 && folder.zrui({"-t", "IS SERVICE"}).out == "FALSE\n";
            },
            testing_support::kWaitLimit))
            << folder.log();
        return next;
    }
    // Whether the server's row is drawn in the frame, the screen saved
    // under the name each time it is looked at.
    bool serverRowDrawn(const RowGeometry& rows, const char* shot)
    {
        wxImage screen;
        return pumpUntil(
            [&] {
                const std::string path = saveScreenshot(shot);
                return screen.LoadFile(path, wxBITMAP_TYPE_PNG) && inkRight(screen, frame, rows.server) > 0;
            },
            testing_support::kWaitLimit);
    }
    std::string ask(const std::string& request) { return folder.zrui({"-t", request}).out; }
    // Ends the instance through its pipe and waits until no program of this
    // test runs.
    void endInstances()
    {
        folder.zrui({"-t", "EXIT"});
        EXPECT_TRUE(pumpUntil([&] { return markedProcesses().empty(); }, testing_support::kWaitLimit));
    }

    // The program started on a configuration that shows the settings in
    // its menu, and its settings dialog opened from there: the layout of
    // the same dialog here. Sets tray, frame and dialog.
    DialogLayout openSettings()
    {
        setLanguage("EN-US");
        folder.writeConfig(
            "[General]\nAutoFind=0\nLanguage=EN-US\nQualifyByName=0\nHideMenuItems=CHECK_FOR_UPDATES_MENU_ITEM\n");
        const RowGeometry rows = rowsOfTheSameTree("SimHub", "Widget 1");
        const DialogLayout settings = settingsLayout();
        EXPECT_EQ(settings.tabs.size(), 7u);
        tray = startTray();
        frame = waitForFrame();
        if (frame.IsEmpty())
            return settings;
        chooseFromRootMenu(frame, rows, kSettingsEntry);
        EXPECT_TRUE(pumpUntil([&] { return !(dialog = windows.find("Advanced Settings")).IsEmpty(); },
                              testing_support::kWaitLimit))
            << saveScreenshot("tray-shape-no-settings");
        EXPECT_EQ(dialog.GetSize(), settings.size) << "laid out otherwise than here";
        return settings;
    }

    // The program started on the administered server, its row's menu, the
    // server's properties, Configure (by its mnemonic), and the password
    // typed into the prompt that opens, as the person would.
    void enterAdministration(const std::string& password)
    {
        constexpr int kServerPropertiesEntry = 4;
        setLanguage("EN-US");
        folder.writeConfig("[General]\nAutoFind=0\nLanguage=EN-US\n[Settings]\nManualHubs=127.0.0.1:" +
                           std::to_string(hub.server.port()) + "\n");
        rows = rowsOfTheSameTree("SimHub", "Widget 1");
        tray = startTray();
        frame = waitForFrame();
        ASSERT_FALSE(frame.IsEmpty());
        ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();
        ASSERT_TRUE(serverRowDrawn(rows, "tray-admin-listed")) << folder.log();

        // The server's menu (a right click on its row), then its properties.
        const int before = windows.viewableTopLevels();
        click(frame.GetPosition() + rows.server.GetPosition() + wxPoint(8, rows.server.height / 2), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() > before; }, testing_support::kWaitLimit))
            << "no menu";
        type(std::vector<std::string>(kServerPropertiesEntry, "Down"));
        type({"Return"});
        wxRect properties;
        ASSERT_TRUE(pumpUntil([&] { return !(properties = windows.find("Server Properties")).IsEmpty(); },
                              testing_support::kWaitLimit))
            << saveScreenshot("tray-admin-no-properties");
        input.MouseMove(centreOf(properties, wxRect(wxPoint(0, 0), properties.GetSize())));
        pumpPending();
        type({"alt+o"});

        wxRect prompt;
        ASSERT_TRUE(pumpUntil([&] { return !(prompt = windows.find("Enter Password")).IsEmpty(); },
                              testing_support::kWaitLimit))
            << saveScreenshot("tray-admin-no-prompt") << folder.log();
        saveScreenshot("tray-admin-prompt");
        input.MouseMove(centreOf(prompt, wxRect(wxPoint(0, 0), prompt.GetSize())));
        pumpPending();
        type({password}, true);
        type({"Return"});
    }

    // A server that offers its administration.
    static simserver::HubIdentity administeredHub()
    {
        simserver::HubIdentity identity;
        identity.remoteAdmin = true;
        return identity;
    }

    program_test::SimulatedHub hub{administeredHub()};
    program_test::ProgramFolder folder;
    // After the folder: the program ends before its folder goes.
    ForeignWindow windows;
    wxUIActionSimulator input;
    std::unique_ptr<BackgroundProcess> tray;
    wxRect frame;
    wxRect dialog;
    RowGeometry rows;
    // Where the last question answered stood.
    wxRect question;
};

TEST_F(TrayShape, ShowsTheServerAndADoubleClickBindsTheDevice)
{
    setLanguage("EN-US");
    folder.writeConfig("[General]\nAutoFind=0\nLanguage=EN-US\n[Settings]\nManualHubs=127.0.0.1:" +
                       std::to_string(hub.server.port()) + "\n");
    // Installed first, as on a machine where the client has run before.
    ProcessResult drivers = folder.zrui({"-d"});
    ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;

    const RowGeometry rows = rowsOfTheSameTree("SimHub", "Widget 1");
    tray = startTray();
    frame = waitForFrame();
    ASSERT_FALSE(frame.IsEmpty());
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();
    // Both devices listed: the row below the first device is drawn.
    wxImage screen;
    const auto drawn = [&](const wxRect& row) {
        const std::string path = saveScreenshot("tray-shape-listed");
        return screen.LoadFile(path, wxBITMAP_TYPE_PNG) && inkRight(screen, frame, row) > 0;
    };
    wxRect second = rows.device;
    second.Offset(0, rows.device.height);
    ASSERT_TRUE(pumpUntil([&] { return drawn(second); }, testing_support::kWaitLimit)) << folder.log();

    input.MouseMove(frame.GetPosition() + rows.device.GetPosition() + wxPoint(8, rows.device.height / 2));
    input.MouseDblClick();
    ASSERT_TRUE(pumpUntil([&] { return standInStatus().find("state=ready") != std::string::npos; },
                          testing_support::kWaitLimit))
        << standInStatus() << folder.log();

    // Bold: the label now ends where the bold label ends.
    int right = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::string path = saveScreenshot("tray-shape-whole-screen");
            if (!screen.LoadFile(path, wxBITMAP_TYPE_PNG))
                return false;
            right = inkRight(screen, frame, rows.device);
            return std::abs(right - rows.boldRight) < std::abs(right - rows.normalRight);
        },
        testing_support::kWaitLimit))
        << "label ends at " << right << ", normal " << rows.normalRight << ", bold " << rows.boldRight;
    const wxImage window = screen.GetSubImage(frame);
    const std::string shot = screenshotPath("tray-shape-device-in-use");
    ASSERT_TRUE(window.SaveFile(shot, wxBITMAP_TYPE_PNG));
    std::fprintf(stderr, "screenshot: %s\n", shot.c_str());

    // Quit from the menu while the device is in use: the question, answered
    // No (its default), stops nothing and the program stays.
    chooseFromRootMenu(frame, rows, kExitEntry);
    answerQuestion(frame, "Return", "tray-shape-quit-question");
    ASSERT_TRUE(pumpUntil([&] { return windows.findOther(kTrayTitle, frame).IsEmpty(); }, testing_support::kWaitLimit))
        << "still asking";
    EXPECT_NE(folder.zrui({"-t", "LIST"}).out.find("(In-use by you)"), std::string::npos) << folder.log();
    EXPECT_TRUE(tray->running());
    EXPECT_NE(standInStatus().find("state=ready"), std::string::npos) << standInStatus();

    ProcessResult exit = folder.zrui({"-t", "EXIT"});
    EXPECT_EQ(exit.exitCode, 0) << exit.out << exit.err;
    EXPECT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
}

} // namespace

namespace {

// Save with a change (a flag and the language) ends the program, which
// starts again, a new process, with the new values.
TEST_F(TrayShape, SettingsSaveStartsTheProgramAgainWithTheNewValues)
{
    const DialogLayout settings = openSettings();
    ASSERT_FALSE(dialog.IsEmpty());
    ASSERT_EQ(ask("CONFIG_READ_BOOL,/General/QualifyByName,0"), "FALSE\n");
    // The language list opens over the choice, English marked; German is
    // the fifth entry.
    const int before = windows.viewableTopLevels();
    click(centreOf(dialog, settings.parts.at("languageChoice")));
    ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() > before; }, testing_support::kWaitLimit))
        << "no list";
    // The first keys may reach the choice itself before its list has taken
    // the keyboard (on a loaded machine): "Home" means the first entry to
    // either, so the four steps down count from English wherever they go.
    type({"Home", "Home", "Home", "Down", "Down", "Down", "Down", "Return"});
    click(centreOf(dialog, settings.tabs[2]));
    click(centreOf(dialog, settings.parts.at("autoUseQualifyNameCheckBox")));
    saveScreenshot("tray-shape-settings-changed");
    click(centreOf(dialog, settings.parts.at("settingsSaveButton")));
    answerQuestion(frame, "Return", "tray-shape-save-question");

    ASSERT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
    ASSERT_NE(nextInstance(tray->pid()), 0);
    EXPECT_EQ(ask("CONFIG_READ_BOOL,/General/QualifyByName,0"), "TRUE\n");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Language,none"), "DE-DE\n");
    // The new run logs where the first was told to.
    const std::string started = "starting (Compiled";
    const std::string log = folder.log();
    size_t starts = 0;
    for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << log;
    endInstances();
}

// Restore Default Settings ends the program, and the run it starts has no
// configuration left.
TEST_F(TrayShape, RestoreDefaultsLeavesNoConfigurationAfterTheRestart)
{
    const DialogLayout settings = openSettings();
    ASSERT_FALSE(dialog.IsEmpty());
    // The last tab is beyond the strip's scroll: the tab with the focus
    // moves there on End.
    click(centreOf(dialog, settings.tabs[0]));
    type({"End"});
    click(centreOf(dialog, settings.parts.at("settingsDefaultsButton")));
    answerQuestion(frame, "Return", "tray-shape-defaults-question");

    ASSERT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
    ASSERT_NE(nextInstance(tray->pid()), 0);
    for (const char* key : {"/General/QualifyByName", "/General/AutoFind", "/General/Language"})
        EXPECT_EQ(ask(std::string("CONFIG_HAS_KEY,") + key), "FALSE\n") << key;
    endInstances();
}

// The service GUI of a user outside the service's administrators' group, on
// this display: it shows the service's server and devices, a double click
// uses a device (the service binds it), and Save in the settings dialog
// shows the one notice that an administrator is needed, the service's
// configuration file keeping its bytes.
TEST_F(TrayShape, TheServiceGUIOfAUserOutsideTheGroupUsesADeviceAndIsToldSaveNeedsAnAdministrator)
{
    setLanguage("EN-US");
    group* admins = ::getgrgid(kOtherGid);
    ASSERT_NE(admins, nullptr);
    folder.writeConfig("[General]\nAutoFind=0\nLanguage=EN-US\nHideMenuItems=CHECK_FOR_UPDATES_MENU_ITEM\n"
                       "[Service]\nPipeAdminGroup=" +
                       std::string(admins->gr_name) +
                       "\n[Settings]\nManualHubs=127.0.0.1:" + std::to_string(hub.server.port()) + "\n");
    ProcessResult drivers = folder.zrui({"-d"});
    ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;
    // The folders above the platform root are the installer's.
    ASSERT_EQ(::chmod(folder.file(".").c_str(), 0755), 0);
    ASSERT_EQ(folder.createService().exitCode, 0);
    ASSERT_EQ(folder.startService().exitCode, 0);
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();

    const RowGeometry rows = rowsOfTheSameTree("SimHub", "Widget 1");
    const DialogLayout settings = settingsLayout();
    auto env = windowedEnv();
    env["HOME"] = "/nonexistent";
    tray = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid),
                                 "--regid=" + std::to_string(kOtherGid - 1), "--clear-groups",
                                 program_test::binaryPath("zrui")},
        env, folder.file("tray.out"));
    frame = waitForFrame();
    ASSERT_FALSE(frame.IsEmpty());
    wxImage screen;
    wxRect second = rows.device;
    second.Offset(0, rows.device.height);
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::string path = saveScreenshot("service-gui-user-listed");
            return windows.findOther(kTrayTitle, frame).IsEmpty() && screen.LoadFile(path, wxBITMAP_TYPE_PNG) &&
                inkRight(screen, frame, second) > 0;
        },
        testing_support::kWaitLimit))
        << readFileText(folder.file("tray.out")) << folder.log();

    input.MouseMove(frame.GetPosition() + rows.device.GetPosition() + wxPoint(8, rows.device.height / 2));
    input.MouseDblClick();
    ASSERT_TRUE(pumpUntil([&] { return standInStatus().find("state=ready") != std::string::npos; },
                          testing_support::kWaitLimit))
        << standInStatus() << readFileText(folder.file("tray.out")) << folder.log();
    EXPECT_NE(ask("LIST").find("(In-use by you)"), std::string::npos) << folder.log();
    // The polling brings the use back to the window: the label turns bold.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::string path = saveScreenshot("service-gui-user-whole-screen");
            if (!screen.LoadFile(path, wxBITMAP_TYPE_PNG))
                return false;
            const int right = inkRight(screen, frame, rows.device);
            return std::abs(right - rows.boldRight) < std::abs(right - rows.normalRight);
        },
        testing_support::kWaitLimit));
    ASSERT_TRUE(
        screen.GetSubImage(frame).SaveFile(screenshotPath("service-gui-user-device-in-use"), wxBITMAP_TYPE_PNG));

    const std::string before = readFileText(folder.configFile());
    chooseFromRootMenu(frame, rows, kSettingsEntry);
    ASSERT_TRUE(
        pumpUntil([&] { return !(dialog = windows.find("Advanced Settings")).IsEmpty(); }, testing_support::kWaitLimit))
        << saveScreenshot("service-gui-user-no-settings");
    click(centreOf(dialog, settings.tabs[2]));
    click(centreOf(dialog, settings.parts.at("autoUseQualifyNameCheckBox")));
    click(centreOf(dialog, settings.parts.at("settingsSaveButton")));
    answerQuestion(frame, "Return", "service-gui-user-notice");
    ASSERT_TRUE(screen.LoadFile(screenshotPath("service-gui-user-notice"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(
        screen.GetSubImage(question).SaveFile(screenshotPath("service-gui-user-notice-box"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(pumpUntil([&] { return windows.findOther(kTrayTitle, frame).IsEmpty(); }, testing_support::kWaitLimit))
        << windows.findAll(kTrayTitle).size() << " windows of that title; "
        << saveScreenshot("service-gui-user-notice-stays") << "\n"
        << readFileText(folder.file("tray.out")) << folder.log();
    // Nothing changed and nothing restarts: the GUI and the service run on.
    EXPECT_EQ(readFileText(folder.configFile()), before);
    EXPECT_EQ(ask("CONFIG_READ_BOOL,/General/QualifyByName,0"), "FALSE\n");
    EXPECT_EQ(ask("IS SERVICE"), "TRUE\n");
    EXPECT_TRUE(tray->running());
    const std::string refused = "of uid " + std::to_string(kOtherUid) + " refused";
    EXPECT_NE(folder.log().find(refused), std::string::npos) << folder.log();
}

// "/General/HideMenuItems" takes the manual server list's item out of the
// root menu by its key, and by the key an earlier release gave it: the menu
// that pops up is one item shorter than with nothing hidden.
TEST_F(TrayShape, TheManualServerListItemIsHiddenByItsKey)
{
    setLanguage("EN-US");
    const RowGeometry rows = rowsOfTheSameTree("SimHub", "Widget 1");
    struct Case {
        const char* hide;
        const char* shot;
    };
    const Case cases[] = {
        {"", "tray-root-menu-full"},
        {"SPECIFY_HUBS_MENU_ITEM", "tray-root-menu-no-specify-hubs"},
        {"HUB_LIST_MENU_ITEM", "tray-root-menu-no-hub-list"},
    };
    std::vector<int> heights;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hide);
        folder.writeConfig(std::string("[General]\nAutoFind=0\nLanguage=EN-US\nHideMenuItems=") + c.hide + "\n");
        tray = startTray();
        frame = waitForFrame();
        ASSERT_FALSE(frame.IsEmpty());
        const int before = windows.viewableTopLevels();
        click(frame.GetPosition() + rows.root.GetPosition() + wxPoint(8, rows.root.height / 2), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() > before; }, testing_support::kWaitLimit))
            << "no menu";
        // A menu is mapped before it takes its size (10 pixels high for a
        // moment on a loaded machine): its height is read once it has rows.
        wxRect menu;
        ASSERT_TRUE(pumpUntil([&] { return (menu = windows.topmost()).height > kMenuRowsAtLeast; },
                              testing_support::kWaitLimit))
            << menu.height;
        saveScreenshot(c.shot);
        heights.push_back(menu.height);
        type({"Escape"});
        endInstances();
    }
    EXPECT_LT(heights[1], heights[0]);
    EXPECT_EQ(heights[2], heights[1]);
}

// A server added in the manual server list connects and appears in the tree.
TEST_F(TrayShape, AServerAddedInTheListAppearsInTheTree)
{
    setLanguage("EN-US");
    folder.writeConfig("[General]\nAutoFind=0\nLanguage=EN-US\n");
    const RowGeometry rows = rowsOfTheSameTree("SimHub", "Widget 1");
    const DialogLayout hubs = specifyHubsLayout();
    tray = startTray();
    frame = waitForFrame();
    ASSERT_FALSE(frame.IsEmpty());

    chooseFromRootMenu(frame, rows, kHubListEntry);
    ASSERT_TRUE(
        pumpUntil([&] { return !(dialog = windows.find("Specify Hubs")).IsEmpty(); }, testing_support::kWaitLimit))
        << saveScreenshot("tray-shape-no-hubs-dialog");
    EXPECT_EQ(dialog.GetSize(), hubs.size) << "laid out otherwise than here";
    click(centreOf(dialog, hubs.parts.at("addButton")));
    wxRect prompt;
    ASSERT_TRUE(pumpUntil([&] { return !(prompt = windows.findOther(kTrayTitle, frame)).IsEmpty(); },
                          testing_support::kWaitLimit));
    input.MouseMove(centreOf(prompt, wxRect(wxPoint(0, 0), prompt.GetSize())));
    pumpPending();
    type({"ctrl+a"});
    type({"127.0.0.1:" + std::to_string(hub.server.port())}, true);
    saveScreenshot("tray-shape-server-typed");
    type({"Return"});
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();
    click(centreOf(dialog, hubs.parts.at("wxID_OK")));

    ASSERT_TRUE(serverRowDrawn(rows, "tray-shape-server-added")) << folder.log();
    EXPECT_NE(ask("MANUAL HUB LIST").find("127.0.0.1:" + std::to_string(hub.server.port())), std::string::npos);
    endInstances();
    EXPECT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit));
}

} // namespace

namespace {

// The requests a server's answer function was given, handed to the test's
// thread; each is answered with the next reply, then with nothing.
class RemoteExecLog {
public:
    explicit RemoteExecLog(std::vector<admin_test::Bytes> replies) : replies(std::move(replies)) { }

    admin_test::Bytes answer(const admin_test::Bytes& request)
    {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(request);
        return requests.size() <= replies.size() ? replies[requests.size() - 1] : admin_test::Bytes();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests.size();
    }
    admin_test::Bytes request(size_t index)
    {
        std::lock_guard<std::mutex> guard(lock);
        return index < requests.size() ? requests[index] : admin_test::Bytes();
    }

private:
    std::mutex lock;
    const std::vector<admin_test::Bytes> replies;
    std::vector<admin_test::Bytes> requests;
};

// The server's properties, from its menu in the tree, offer its
// administration: the password typed into the prompt opens the window the
// server's enciphered layout describes, its script run; a click on its
// button reaches the server as a request the server's end deciphers, and the
// server's reply calls the script's function, which changes the status line
// and reports it back in a second request.
TEST_F(TrayShape, TheServersAdministrationTalksOverTheConnection)
{
    const std::string password = "tray admin";
    const std::string reported = "Server says: all ports up";
    admin_test::AdminPeer peer;
    hub.hub.setAdminBlock(peer.encipher(password, admin_test::layout()));
    // Shared with the hub's thread, which may outlive this body on a failure.
    auto exchanges = std::make_shared<RemoteExecLog>(
        std::vector<admin_test::Bytes>{peer.reply(password, reported, "showAndReport", "")});
    hub.hub.setRemoteExecAnswer([exchanges](const admin_test::Bytes& request) { return exchanges->answer(request); });

    ASSERT_NO_FATAL_FAILURE(enterAdministration(password));

    wxImage screen;
    wxRect admin;
    ASSERT_TRUE(pumpUntil([&] { return !(admin = windows.find("Skydrel Configuration for SimHub")).IsEmpty(); },
                          testing_support::kWaitLimit))
        << saveScreenshot("tray-admin-no-dialog") << folder.log();
    const auto shootDialog = [&](const char* name) {
        ASSERT_TRUE(screen.LoadFile(saveScreenshot(name), wxBITMAP_TYPE_PNG));
        const std::string shot = screenshotPath(std::string(name) + "-dialog");
        ASSERT_TRUE(screen.GetSubImage(admin).SaveFile(shot, wxBITMAP_TYPE_PNG));
        std::fprintf(stderr, "screenshot: %s\n", shot.c_str());
    };
    shootDialog("tray-admin-opened");

    // The button lies in the dialog's lower left corner, inside its border.
    click(admin.GetPosition() + wxPoint(24, admin.height - 20));
    ASSERT_TRUE(pumpUntil([&] { return exchanges->count() >= 2; }, testing_support::kWaitLimit)) << folder.log();
    const admin_test::Bytes first = exchanges->request(0);
    EXPECT_EQ(peer.request(password, first.data(), first.size()),
              (std::vector<std::string>{"status?", "showStatus", "queryButton"}));
    const admin_test::Bytes second = exchanges->request(1);
    EXPECT_EQ(peer.request(password, second.data(), second.size()),
              (std::vector<std::string>{"status now " + reported, "", ""}));
    shootDialog("tray-admin-after-reply");

    // The window closed, as the person would before quitting.
    EXPECT_TRUE(windows.close("Skydrel Configuration for SimHub"));
    EXPECT_TRUE(pumpUntil([&] { return windows.find("Skydrel Configuration for SimHub").IsEmpty(); },
                          testing_support::kWaitLimit));
    // The server's end runs on as this test's child: the program alone is waited for.
    ProcessResult exit = folder.zrui({"-t", "EXIT"});
    EXPECT_EQ(exit.exitCode, 0) << exit.out << exit.err;
    EXPECT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
}

// A server whose script catches its own throw for ever: the engine ends it
// on its budget within a fraction of a second (each throw's unwinding
// costs steps), the failure is logged, no dialog opens, and the main
// window draws its rows again and takes the close request as it did before.
TEST_F(TrayShape, AServersEndlessCatchLoopLeavesTheMainWindowResponsive)
{
    const std::string password = "tray admin";
    admin_test::AdminPeer peer;
    hub.hub.setAdminBlock(
        peer.encipher(password, admin_test::layoutWithScript("while (true) { try { throw(1) } catch (e) { } }")));
    ASSERT_NO_FATAL_FAILURE(enterAdministration(password));

    ASSERT_TRUE(pumpUntil(
        [&] {
            return folder.log().find("scriptDialogSetup caught script exception Error: \"Step limit exceeded") !=
                std::string::npos;
        },
        testing_support::kWaitLimit))
        << folder.log();
    EXPECT_TRUE(windows.find("Skydrel Configuration for SimHub").IsEmpty());
    EXPECT_TRUE(serverRowDrawn(rows, "tray-admin-catch-loop-ended")) << folder.log();
    // Without a notification area the close box quits the program.
    EXPECT_TRUE(windows.close(kTrayTitle));
    EXPECT_TRUE(pumpUntil([&] { return windows.find(kTrayTitle).IsEmpty(); }, testing_support::kWaitLimit))
        << saveScreenshot("tray-admin-catch-loop-not-closed");
    EXPECT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
}

// A server's script that calls ErrorMsgBox 5,000 times as its dialog is set
// up: one box opens and the rest gather in the message list (no box opened
// inside another), the administration dialog opens after them, the pipe
// answers all the while, and the exit ends the open box and the program.
TEST_F(TrayShape, AServersScriptOfFiveThousandErrorBoxesOpensOneBox)
{
    constexpr long kResidentLimitKiB = 150 * 1024;
    const std::string password = "tray admin";
    admin_test::AdminPeer peer;
    hub.hub.setAdminBlock(peer.encipher(
        password, admin_test::layoutWithScript("for (var i = 0; i < 5000; ++i) { ErrorMsgBox(\"Reboot failed\") }")));
    ASSERT_NO_FATAL_FAILURE(enterAdministration(password));

    // The frame, the one box and the message list share the product's title.
    program_test::PipeFigures figures;
    program_test::watchPipe(
        folder, tray->pid(),
        [&] {
            return windows.find("Skydrel Configuration for SimHub").IsEmpty() || windows.findAll(kTrayTitle).size() < 3;
        },
        kResidentLimitKiB, figures);
    saveScreenshot("tray-script-error-boxes");
    EXPECT_EQ(windows.findAll(kTrayTitle).size(), 3u) << saveScreenshot("tray-script-error-boxes-counted");
    figures.print();
    const ProcessResult exit = folder.zrui({"-t", "EXIT"});
    EXPECT_EQ(exit.out, "OK\n") << exit.err;
    EXPECT_TRUE(pumpUntil([&] { return !tray->running(); }, testing_support::kWaitLimit)) << folder.log();
}

// A server's floods against the windows: 20,000 notices open one box (the
// rest gather in the message list, not in boxes opened inside it), 20,000
// devices reach the tree, and all the while the pipe answers and the
// resident size stays bounded; the exit ends the open box.
TEST_F(TrayShape, AServersFloodsLeaveOneBoxAndAnAnsweringPipe)
{
    constexpr long kResidentLimitKiB = 150 * 1024;
    folder.writeConfig("[General]\nAutoFind=0\nLanguage=EN-US\n[Settings]\nManualHubs=127.0.0.1:" +
                       std::to_string(hub.server.port()) + "\n");
    tray = startTray();
    frame = waitForFrame();
    ASSERT_FALSE(frame.IsEmpty());
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit)) << folder.log();
    ASSERT_TRUE(pumpUntil([&] { return ask("LIST").find("Widget 2") != std::string::npos; }));
    const int before = windows.viewableTopLevels();

    simserver::HostileFlood flood(hub.server, program_test::textNotice("Maintenance at noon"), 20000);
    std::atomic<bool> announced{false};
    std::thread announcer([&] {
        ASSERT_TRUE(flood.waitForSent(20000, testing_support::kWaitLimit));
        program_test::announceDevices(hub.hub, 100, 20100);
        announced = true;
    });
    program_test::PipeFigures figures;
    program_test::watchPipe(
        folder, tray->pid(), [&] { return !announced || ask("LIST").find("Device 20099") == std::string::npos; },
        kResidentLimitKiB, figures);
    announcer.join();
    ASSERT_TRUE(pumpUntil([&] { return ask("LIST").find("Device 20099") != std::string::npos; }));
    // The frame's box and the list window: two more windows, not thousands.
    ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() >= before + 2; }));
    EXPECT_LE(windows.viewableTopLevels(), before + 2);
    saveScreenshot("w65-tray-notice-flood");
    figures.print();
    endInstances();
}

} // namespace
