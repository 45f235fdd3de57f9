/*
 * Captures the X root window with ImageMagick's import, run as a child process and cropped to one
 * window's rectangle when a window is given. That window is repainted and pending events are
 * handled first, so that the picture shows its current state. The folder is ZR_SCREENSHOT_DIR,
 * else screenshots under ZR_BINARY_DIR, else under the current directory.
 */
#include "tests/support/gui/Screenshot.h"

#include "tests/support/gui/GuiWait.h"

#include <wx/gdicmn.h>
#include <wx/window.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

namespace {
std::string screenshotFolder()
{
    if (const char* dir = std::getenv("ZR_SCREENSHOT_DIR"))
        return dir;
    const char* binary = std::getenv("ZR_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/screenshots";
}

// ImageMagick's import reads the X server's root window; the window's own
// contents are what the server composed, decorations and all.
bool runImport(const std::string& crop, const std::string& path)
{
    std::vector<std::string> args = {"import", "-window", "root"};
    if (!crop.empty()) {
        args.push_back("-crop");
        args.push_back(crop);
        args.push_back("+repage");
    }
    args.push_back(path);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the fork.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("import", argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A child that could not run import exits with 127, so a missing program and a failed capture
    // both give false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

std::string screenshotPath(const std::string& name)
{
    return screenshotFolder() + "/" + name + ".png";
}

std::string saveScreenshot(const std::string& name, wxWindow* window)
{
    ::mkdir(screenshotFolder().c_str(), 0755);
    if (window) {
        window->Refresh();
        window->Update();
    }
    pumpPending();
    std::string crop;
    if (window) {
        const wxRect r = window->GetScreenRect();
        // A 400 by 300 window at (10, 20) gives "400x300+10+20".
        crop = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
            std::to_string(r.y);
    }
    const std::string path = screenshotPath(name);
    if (!runImport(crop, path)) {
        std::fprintf(stderr, "screenshot %s: import failed (is imagemagick installed?)\n", path.c_str());
        return "";
    }
    std::fprintf(stderr, "screenshot: %s\n", path.c_str());
    return path;
}

} // namespace testing_support
