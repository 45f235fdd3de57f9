/*
 * Shows the program's tray icon, turns its menu and double click into events for the application
 * object, and animates it on a timer. startAnimation only starts the timer; the handler shows one
 * frame per tick and stops the timer itself when the step comes round to 0. The step outlives the
 * icon, so a new icon goes on from it.
 */
#include "gui/tray/QxuiTaskbarIcon.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/EmbeddedIcon.h"
#include "payloads/AppExitRequestPayload.h"

#include <wx/menu.h>

namespace {
// The animation state is the process's, not an icon's: the first animation
// in the life of the program is the long one, every later one is short.
int animationStep = 1;
bool animationCycledOnce = false;

constexpr int kFirstAnimationModulus = 30;
constexpr int kFrameCount = 4;
} // namespace

QxuiTaskbarIcon::QxuiTaskbarIcon(const wxIcon& mainIcon)
    : icons{mainIcon, loadEmbeddedIcon("usb_vert1.png"), loadEmbeddedIcon("usb_vert2.png"),
            loadEmbeddedIcon("usb_vert3.png")}
{
    showFrame(0);
    Bind(wxEVT_MENU, &QxuiTaskbarIcon::handleShowMenuItem, this, kShowMenuId);
    Bind(wxEVT_MENU, &QxuiTaskbarIcon::handleExitMenuItem, this, kExitMenuId);
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &QxuiTaskbarIcon::handleLeftDoubleClick, this);
    Bind(wxEVT_TIMER, &QxuiTaskbarIcon::handleAnimationTimer, this);
}

QxuiTaskbarIcon::~QxuiTaskbarIcon()
{
    // No tick may reach the handler once the icon is being taken down.
    animationTimer.Stop();
    RemoveIcon();
}

wxMenu* QxuiTaskbarIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu;
    menu->Append(kShowMenuId, translate("SHOW_MENU_ITEM"), "Show the Main Screen");
    menu->AppendSeparator();
    menu->Append(kExitMenuId, translate("EXIT_MENU_ITEM"), "Exit this application");
    return menu;
}

void QxuiTaskbarIcon::startAnimation()
{
    animationTimer.Stop();
    // Sends the ticks to this object, where the constructor bound their handler.
    animationTimer.SetOwner(this);
    animationTimer.Start(kAnimationPeriodMs, wxTIMER_CONTINUOUS);
}

void QxuiTaskbarIcon::handleAnimationTimer(wxTimerEvent&)
{
    showFrame(animationStep % kFrameCount);
    // The first run takes steps 1 to 29 and then 0: 30 ticks, or 3.75 seconds. Later runs take 1,
    // 2, 3, 0 in half a second. Step 0 shows the main icon, so each run ends on it.
    int modulus = animationCycledOnce ? kFrameCount : kFirstAnimationModulus;
    if (animationStep == 0) {
        animationTimer.Stop();
        animationCycledOnce = true;
        modulus = kFrameCount;
    }
    animationStep = (animationStep + 1) % modulus;
}

void QxuiTaskbarIcon::showFrame(int frame)
{
    currentFrame = frame;
    SetIcon(icons[static_cast<size_t>(frame)], kProductDisplayName);
}

void QxuiTaskbarIcon::handleShowMenuItem(wxCommandEvent&)
{
    postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
}

void QxuiTaskbarIcon::handleLeftDoubleClick(wxTaskBarIconEvent&)
{
    postEvent<EVT_ID_SHOW_MAIN_WINDOW>(appObject());
}

void QxuiTaskbarIcon::handleExitMenuItem(wxCommandEvent&)
{
    postExitRequest();
}

// Uses no icon, so it also serves a desktop without a tray.
void QxuiTaskbarIcon::postExitRequest()
{
    AppExitRequestPayload request;
    request.askIfDevicesInUse = true;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), request);
}
