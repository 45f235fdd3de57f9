/*
 * Decides at construction whether there is a tray icon and answers each close of the main frame
 * accordingly. With an icon it starts the animation, without one it posts the exit request; the
 * returned outcome leaves the handling of the frame itself to the caller.
 */
#include "gui/tray/TrayPresence.h"

#include <wx/log.h>

#include <atomic>

namespace {
std::atomic<bool> noTrayReported{false};

std::unique_ptr<QxuiTaskbarIcon> iconWhereTrayExists(const wxIcon& mainIcon)
{
    if (wxTaskBarIcon::IsAvailable())
        return std::make_unique<QxuiTaskbarIcon>(mainIcon);
    // exchange returns the previous value, so only the first call finds false and logs.
    if (!noTrayReported.exchange(true))
        wxLogMessage("%s", TrayPresence::noTrayLogText());
    return nullptr;
}
} // namespace

TrayPresence::TrayPresence(const wxIcon& mainIcon) : trayIcon(iconWhereTrayExists(mainIcon)) { }

TrayPresence::TrayPresence(std::unique_ptr<QxuiTaskbarIcon> icon) : trayIcon(std::move(icon)) { }

TrayPresence::~TrayPresence() = default;

const char* TrayPresence::noTrayLogText()
{
    return "This desktop has no notification area: the main window stays on screen, and closing it quits "
           "the program";
}

TrayPresence::CloseOutcome TrayPresence::mainFrameClosed()
{
    if (trayIcon) {
        trayIcon->startAnimation();
        return CloseOutcome::HideToTray;
    }
    QxuiTaskbarIcon::postExitRequest();
    return CloseOutcome::ExitRequested;
}
