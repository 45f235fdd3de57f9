#pragma once
// The test display's windows as the X server lists them, for the requests a
// window manager takes from pagers and task bars.

#include <string>

namespace testing_support::x11_windows {

// Sends _NET_CLOSE_WINDOW to the window manager for each mapped window with
// this title; false when there was none (or no display).
bool askToClose(const std::string& title);

} // namespace testing_support::x11_windows
