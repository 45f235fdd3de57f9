#pragma once
// Whether the program has a notification-area icon, and what follows from
// that for the main frame. Many desktops show no tray at all (and a bare X
// server has none); there a hidden main frame would leave the program out of
// reach, so without a tray the frame is shown at start and its close box
// quits through the exit chain (the user is asked first when devices are in
// use). With a tray the frame starts as the settings say and its close box
// hides it to the tray icon, which animates.
//
// The main window's controller owns one, in place of a bare icon pointer,
// and asks it at start and on every close of the frame. Main thread only.

#include "gui/tray/QxuiTaskbarIcon.h"

#include <wx/icon.h>

#include <memory>

class TrayPresence {
public:
    // Creates the icon when the toolkit reports a tray; otherwise says so in
    // the log, once in the life of the process.
    explicit TrayPresence(const wxIcon& mainIcon);
    // Takes an icon already made, or none (for the tests of both cases).
    explicit TrayPresence(std::unique_ptr<QxuiTaskbarIcon> icon);
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    // The icon, or nullptr without a tray.
    QxuiTaskbarIcon* icon() const { return trayIcon.get(); }
    bool available() const { return trayIcon != nullptr; }

    // Whether the frame may stay hidden at start (start minimised, or the
    // automatic minimise setting): only when the tray icon can bring it back.
    bool frameMayStartHidden() const { return available(); }

    enum class CloseOutcome {
        // Veto the close and hide the frame: the icon animates.
        HideToTray,
        // Veto the close and keep the frame: the exit request has been
        // posted, and the exit chain destroys the frame (or, when the user
        // answers No, leaves it on screen).
        ExitRequested
    };
    // The close box of the main frame was used.
    CloseOutcome mainFrameClosed();

    // The log line of a desktop without a tray.
    static const char* noTrayLogText();

private:
    std::unique_ptr<QxuiTaskbarIcon> trayIcon;
};
