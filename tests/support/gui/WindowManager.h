#pragma once
// A window manager (openbox) on the test display, for the window tests that
// need what only one gives: decorations and their frame extents, close
// requests from the title bar or Alt+F4, the focus given to a newly shown
// dialog (so that Escape reaches it). It ends with the object.

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts openbox on $DISPLAY and waits until it manages the screen;
    // false, with the reason in error(), when it is missing or does not
    // come up within the one limit.
    bool start();
    void stop();
    bool running() const { return process != nullptr; }
    const std::string& error() const { return failure; }

    // Asks the window manager to close each mapped window with this title,
    // as its title bar's close button or Alt+F4 would (_NET_CLOSE_WINDOW);
    // false when there was none.
    static bool requestClose(const std::string& title);
    // The keys pressed (xdotool's names), delivered to the window with the
    // focus; false when xdotool failed.
    static bool pressKeys(const std::vector<std::string>& keys);

private:
    TempDir folder;
    std::unique_ptr<ChildProcess> process;
    std::string failure;
};

} // namespace testing_support
