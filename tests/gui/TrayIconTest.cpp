// The notification-area icon: its menu and commands, its animation, and the
// program's conduct on a desktop without a tray and with one (a real XEmbed
// tray host on the test's display).
#include "contract/ThreadEvents.h"
#include "gui/EmbeddedIcon.h"
#include "gui/tray/QxuiTaskbarIcon.h"
#include "gui/tray/TrayPresence.h"
#include "payloads/AppExitRequestPayload.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/menu.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace testing_support;

namespace {
// Checks the notification-area icon on its own, then the object that decides what closing the main
// window does, first without a tray, then with an icon handed in, and last against a real tray
// host. Commands are fed straight into the icon or the presence, and an EventRecorder created
// beforehand catches the events they post. The docking test judges by pixels, comparing
// screenshots of the corner where the host sits.
wxIcon mainIcon()
{
    return loadEmbeddedIcon("usb.png");
}

// A null event or a payload that cannot be read counts as "does not ask"; the flag is looked at
// only after the read succeeded.
bool exitRequestAsks(const wxThreadEvent* event)
{
    AppExitRequestPayload request;
    return event && readEvent<EVT_ID_APP_EXIT_REQUEST>(*event, request) && request.askIfDevicesInUse;
}
} // namespace

TEST(TrayIcon, MenuHoldsShowSeparatorExitAndItsCommandsPostTheirEvents)
{
    QxuiTaskbarIcon icon(mainIcon());
    // The menu comes back as a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<wxMenu> menu(icon.CreatePopupMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    const wxMenuItemList& items = menu->GetMenuItems();
    EXPECT_EQ(items[0]->GetId(), QxuiTaskbarIcon::kShowMenuId);
    EXPECT_EQ(items[0]->GetItemLabelText(), "Show");
    EXPECT_EQ(items[0]->GetHelp(), "Show the Main Screen");
    EXPECT_TRUE(items[1]->IsSeparator());
    EXPECT_EQ(items[2]->GetId(), QxuiTaskbarIcon::kExitMenuId);
    EXPECT_EQ(items[2]->GetItemLabelText(), "Exit");
    EXPECT_EQ(items[2]->GetHelp(), "Exit this application");

    EventRecorder recorder;
    wxCommandEvent show(wxEVT_MENU, QxuiTaskbarIcon::kShowMenuId);
    icon.ProcessEvent(show);
    wxTaskBarIconEvent doubleClick(wxEVT_TASKBAR_LEFT_DCLICK, &icon);
    icon.ProcessEvent(doubleClick);
    wxCommandEvent exit(wxEVT_MENU, QxuiTaskbarIcon::kExitMenuId);
    icon.ProcessEvent(exit);
    // Two show events are expected because the menu command and the double click each post one.
    ASSERT_TRUE(recorder.waitFor(EVT_ID_SHOW_MAIN_WINDOW, 2));
    ASSERT_TRUE(recorder.waitFor(EVT_ID_APP_EXIT_REQUEST));
    EXPECT_TRUE(exitRequestAsks(recorder.last(EVT_ID_APP_EXIT_REQUEST)));
}

// The animation state belongs to the process, so this is the one test that
// animates: the first animation of the process, then a later one.
TEST(TrayIcon, FirstAnimationRunsThirtyStepsLaterOnesFourAndAllEndOnTheMainIcon)
{
    QxuiTaskbarIcon icon(mainIcon());
    EXPECT_EQ(icon.shownFrame(), 0);
    icon.startAnimation();
    ASSERT_TRUE(icon.animating());
    // Driven step by step without dispatching, so that the timer's own ticks
    // do not interleave.
    std::vector<int> frames;
    // Never started; it exists only because a wxTimerEvent needs a timer to refer to.
    wxTimer unused;
    wxTimerEvent tick(unused);
    // The bound of 40 lies above the 30 expected steps, so an animation that never stops fails the
    // comparison below instead of hanging the test.
    for (int i = 0; i < 40 && icon.animating(); ++i) {
        icon.handleAnimationTimer(tick);
        frames.push_back(icon.shownFrame());
    }
    std::vector<int> expected;
    // Steps 1 to 29 cycle through 1, 2, 3, 0, ending on 29 % 4 = 1. The 30th step does not follow
    // the cycle (30 % 4 would be 2): it puts back frame 0, the main icon.
    for (int step = 1; step < 30; ++step)
        expected.push_back(step % 4);
    expected.push_back(0);
    EXPECT_EQ(frames, expected);
    EXPECT_FALSE(icon.animating());

    // A later close: four real ticks of the timer, ending on the main icon.
    int ticks = 0;
    icon.Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
        ++ticks;
        // Passes the tick on to the icon's own handler; without it the animation would never
        // advance and the wait below would fail.
        event.Skip();
    });
    icon.startAnimation();
    ASSERT_TRUE(pumpUntil([&] { return !icon.animating(); }));
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(icon.shownFrame(), 0);
}

TEST(TrayPresence, WithoutATrayTheFrameStaysReachableAndItsCloseQuitsThroughTheExitChain)
{
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "the bare test display has no tray";
    LogLines log;
    // Two presences are built so that the count below can show that the second one adds no line.
    // The line comes once per process, so an earlier presence without a tray in the same process
    // would have used it up.
    TrayPresence first(mainIcon());
    TrayPresence second(mainIcon());
    EXPECT_FALSE(first.available());
    EXPECT_EQ(first.icon(), nullptr);
    EXPECT_FALSE(first.frameMayStartHidden());
    EXPECT_EQ(log.count(TrayPresence::noTrayLogText()), 1u) << "said once in the life of the process";

    EventRecorder recorder;
    EXPECT_EQ(first.mainFrameClosed(), TrayPresence::CloseOutcome::ExitRequested);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_APP_EXIT_REQUEST));
    EXPECT_TRUE(exitRequestAsks(recorder.last(EVT_ID_APP_EXIT_REQUEST)));
}

TEST(TrayPresence, WithAnIconTheCloseHidesToTheTrayAndAnimates)
{
    // No tray host is started here; the icon handed in is what makes the presence count as
    // available.
    TrayPresence tray(std::make_unique<QxuiTaskbarIcon>(mainIcon()));
    ASSERT_TRUE(tray.available());
    EXPECT_TRUE(tray.frameMayStartHidden());
    EventRecorder recorder;
    EXPECT_EQ(tray.mainFrameClosed(), TrayPresence::CloseOutcome::HideToTray);
    EXPECT_TRUE(tray.icon()->animating());
    // Delivers whatever the close may have queued, so that a wrongly posted exit request would be
    // counted.
    pumpPending();
    EXPECT_EQ(recorder.count(EVT_ID_APP_EXIT_REQUEST), 0u);
}

namespace {
// The screen area at the top left where the tray host docks, as the X
// server shows it.
wxImage trayArea()
{
    const std::string path = saveScreenshot("tray_probe");
    wxImage screen;
    const bool loaded = !path.empty() && screen.LoadFile(path, wxBITMAP_TYPE_PNG);
    // The area is probed repeatedly while waiting, so each screenshot is deleted once loaded.
    std::remove(path.c_str());
    if (!loaded)
        return wxImage(240, 48);
    return screen.GetSubImage(wxRect(0, 0, 240, 48));
}

// Compares the raw RGB data, three bytes a pixel: 240 x 48 x 3 = 34560 bytes for the tray area.
// The length comes from the first image alone, so both must have the same size.
bool sameImage(const wxImage& a, const wxImage& b)
{
    const size_t bytes = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetHeight()) * 3;
    return std::equal(a.GetData(), a.GetData() + bytes, b.GetData());
}
} // namespace

TEST(TrayPresence, WithATrayHostTheIconIsDockedAndVisible)
{
    ChildProcess host({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                       "32", "--SetDockType", "false", "--transparent", "false", "--tint", "0xd0d0d0"},
                      ChildProcess::Pipes::None);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(pumpUntil([] { return wxTaskBarIcon::IsAvailable(); })) << "the tray host took the tray selection";
    // Taken once the host is up but before the icon exists, so the host's own appearance is not
    // mistaken for the icon.
    const wxImage before = trayArea();
    TrayPresence tray(mainIcon());
    ASSERT_TRUE(tray.available());
    EXPECT_TRUE(pumpUntil([&] { return !sameImage(before, trayArea()); })) << "the icon appeared in the tray";
    EXPECT_FALSE(saveScreenshot("tray_icon_in_host").empty());
}
