// The tray shape as the person meets it: the real program in a process of
// its own on this test's display, connected to the simulated server. Its
// window lists the server and its devices; a double click on a device binds
// it (the stand-in driver enumerates it) and the item turns bold.
#include "foundation/Language.h"
#include "gui/GUIController.h"
#include "platform/DriverPrograms.h"
#include "tests/gui/TreeEventBuilders.h"
#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/InMemoryApplication.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr const char* kTitle = "Tamsel USB Share Client";

// The top-level window of another process, found by its title.
class ForeignWindow {
public:
    ForeignWindow() : display(XOpenDisplay(nullptr)) { }
    ~ForeignWindow()
    {
        if (display)
            XCloseDisplay(display);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    // The screen rectangle of the mapped window with that title; empty when none.
    wxRect find(const char* title)
    {
        if (!display)
            return wxRect();
        return search(DefaultRootWindow(display), title);
    }

private:
    wxRect search(Window window, const char* title)
    {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, window, &name) && name) {
            const bool match = std::strcmp(name, title) == 0;
            XFree(name);
            if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
                int x = 0;
                int y = 0;
                Window child;
                XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
                return wxRect(x, y, attributes.width, attributes.height);
            }
        }
        Window rootOut;
        Window parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootOut, &parent, &children, &count))
            return wxRect();
        wxRect found;
        for (unsigned i = 0; i < count && found.IsEmpty(); ++i)
            found = search(children[i], title);
        if (children)
            XFree(children);
        return found;
    }

    Display* display;
};

// Where the tray shape draws its rows: the same window built here from the
// same events, on the same display with the same fonts.
struct RowGeometry {
    wxRect device;   // the device's row, relative to the frame
    int normalRight; // right end of its label in the normal font
    int boldRight;   // the same label in bold
};

RowGeometry rowsOfTheSameTree(const wxString& serverName, const wxString& product)
{
    InMemoryApplication app;
    GUIController window("", &app, false);
    postThreadEventPayload(appObject(), EVT_ID_CONNECTION_EVENT,
                           tree_test::connection(1, ConnectionEvent::StateConnected, serverName));
    for (uint32_t address : {1u, 2u})
        postThreadEventPayload(appObject(), EVT_ID_DEVICE_EVENT,
                               tree_test::device(1, address, wxString::Format("Widget %u", address)));
    pumpUntil([&] { return window.serverTree().findDeviceItem(1, 2).IsOk(); });
    wxTreeCtrl* tree = window.tree();
    const wxTreeItemId item = window.serverTree().findDeviceItem(1, 1);
    RowGeometry rows;
    // The tree fills the frame's client area, which has no decoration
    // without a window manager.
    const wxPoint treeInFrame = tree->GetPosition();
    wxRect text;
    tree->SetItemText(item, product + " " + translate("IN_USE_BY_YOU"));
    tree->GetBoundingRect(item, text, true);
    rows.device = text;
    rows.device.Offset(treeInFrame);
    rows.normalRight = rows.device.GetRight();
    tree->SetItemBold(item, true);
    tree->GetBoundingRect(item, text, true);
    rows.boldRight = text.GetRight() + treeInFrame.x;
    window.shutdown();
    pumpPending();
    return rows;
}

// The right-most column in the row band that is not the background at
// the window's right edge: where the label (or its highlight) ends.
int inkRight(const wxImage& screen, const wxRect& window, const wxRect& row)
{
    const int top = window.y + row.y + 2;
    const int bottom = window.y + row.GetBottom() - 2;
    const int backgroundX = window.GetRight() - 2;
    for (int x = backgroundX - 1; x > window.x; --x)
        for (int y = top; y <= bottom; ++y)
            if (screen.GetRed(x, y) != screen.GetRed(backgroundX, y) ||
                screen.GetGreen(x, y) != screen.GetGreen(backgroundX, y) ||
                screen.GetBlue(x, y) != screen.GetBlue(backgroundX, y))
                return x - window.x;
    return -1;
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
        return env;
    }
    std::string standInStatus() { return readFileText(folder.file("platform") + "/devices/qxusb3hc.status"); }

    program_test::SimulatedHub hub;
    program_test::ProgramFolder folder;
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
    BackgroundProcess tray(
        {program_test::binaryPath("zrui"), "--config=" + folder.configFile(), "--log=" + folder.logFile()},
        windowedEnv(), folder.file("tray.out"));
    ForeignWindow windows;
    wxRect frame;
    ASSERT_TRUE(pumpUntil([&] { return !(frame = windows.find(kTitle)).IsEmpty(); }, 30s))
        << readFileText(folder.file("tray.out")) << folder.log();
    ASSERT_TRUE(hub.server.waitForClient(20s)) << folder.log();
    // Both devices listed: the row below the first device is drawn.
    wxImage screen;
    const auto drawn = [&](const wxRect& row) {
        const std::string path = saveScreenshot("tray-shape-listed");
        return screen.LoadFile(path, wxBITMAP_TYPE_PNG) && inkRight(screen, frame, row) > 0;
    };
    wxRect second = rows.device;
    second.Offset(0, rows.device.height);
    ASSERT_TRUE(pumpUntil([&] { return drawn(second); }, 20s)) << folder.log();

    wxUIActionSimulator input;
    input.MouseMove(frame.GetPosition() + rows.device.GetPosition() + wxPoint(8, rows.device.height / 2));
    input.MouseDblClick();
    ASSERT_TRUE(pumpUntil([&] { return standInStatus().find("state=ready") != std::string::npos; }, 20s))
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
        20s))
        << "label ends at " << right << ", normal " << rows.normalRight << ", bold " << rows.boldRight;
    const wxImage window = screen.GetSubImage(frame);
    const std::string shot = screenshotPath("tray-shape-device-in-use");
    ASSERT_TRUE(window.SaveFile(shot, wxBITMAP_TYPE_PNG));
    std::fprintf(stderr, "screenshot: %s\n", shot.c_str());

    ProcessResult exit = folder.zrui({"-t", "EXIT"});
    EXPECT_EQ(exit.exitCode, 0) << exit.out << exit.err;
    EXPECT_TRUE(pumpUntil([&] { return !tray.running(); }, 20s)) << folder.log();
}

} // namespace
