#pragma once
// Screenshots of the window tests, for a person to look at: the part of the
// test display that a window covers, saved as PNG under the build tree's
// screenshots/ folder (or ZR_SCREENSHOT_DIR).

#include <string>

class wxWindow;

namespace testing_support {

// Where a screenshot of this name goes ("<folder>/<name>.png").
std::string screenshotPath(const std::string& name);
// Repaints what is pending, then saves the window's screen area (the whole
// screen for nullptr). Returns the file's path, or "" when the capture
// failed (the reason goes to standard error).
std::string saveScreenshot(const std::string& name, wxWindow* window = nullptr);

} // namespace testing_support
