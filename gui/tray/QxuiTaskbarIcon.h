#pragma once
// The program's icon in the notification area. While the main frame is
// hidden it is the program's only visible presence: a double click or Show
// in its menu brings the frame back, Exit in its menu asks the program to
// quit, and closing the frame plays a short animation on it to show where
// the program went. It only posts thread events to the application object.
// Main thread only.

#include <wx/icon.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <array>

class wxMenu;

class QxuiTaskbarIcon : public wxTaskBarIcon {
public:
    static constexpr int kShowMenuId = 1;
    static constexpr int kExitMenuId = 3;
    static constexpr int kAnimationPeriodMs = 125;

    explicit QxuiTaskbarIcon(const wxIcon& mainIcon);
    ~QxuiTaskbarIcon() override;

    // A new menu each time: Show, a separator, Exit. The toolkit shows it on
    // a right click and deletes it afterwards.
    wxMenu* CreatePopupMenu() override;

    // Called when the main frame is closed to the tray; a running animation
    // goes on from its current step.
    void startAnimation();
    bool animating() const { return animationTimer.IsRunning(); }
    // The index in the icon table of the image shown now (0 the main icon).
    int shownFrame() const { return currentFrame; }

    // The exit request of the menu's Exit: the user is asked first when
    // devices are in use.
    static void postExitRequest();

    // One animation step; the timer's handler.
    void handleAnimationTimer(wxTimerEvent& event);

private:
    void showFrame(int frame);
    void handleShowMenuItem(wxCommandEvent& event);
    void handleExitMenuItem(wxCommandEvent& event);
    void handleLeftDoubleClick(wxTaskBarIconEvent& event);

    // [0] the main icon, then the three animation frames.
    std::array<wxIcon, 4> icons;
    wxTimer animationTimer;
    int currentFrame = 0;
};
