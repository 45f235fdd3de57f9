/*
 * Runs openbox as a child process and imitates a person's requests to it. The start is confirmed
 * by a file that openbox's start-up command touches, since a running process alone may not manage
 * the screen yet. Close requests go through the X server, key presses through xdotool.
 */
#include "tests/support/gui/WindowManager.h"

#include "tests/support/ProgramProcess.h"
#include "tests/support/gui/X11Windows.h"

#include <unistd.h>

#include <cstdlib>

namespace testing_support {

WindowManager::~WindowManager()
{
    stop();
}

bool WindowManager::start()
{
    // openbox runs its start-up command once it manages the screen.
    const std::string mark = folder.file("managing");
    ::unlink(mark.c_str());
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--startup", "touch " + mark},
        ChildProcess::Pipes::None, std::map<std::string, std::string>{{"DISPLAY", std::getenv("DISPLAY")}},
        folder.file("openbox.out"));
    if (!process->started()) {
        failure = "openbox could not be started (is the package openbox installed?)";
        return false;
    }
    // The wait also ends when openbox exits, hence the second running() check: a mark without a
    // live process counts as a failure.
    if (pumpUntil([&] { return ::access(mark.c_str(), F_OK) == 0 || !process->running(); }) && process->running())
        return true;
    failure = "openbox did not take the screen: " + readFileText(folder.file("openbox.out"));
    stop();
    return false;
}

void WindowManager::stop()
{
    process.reset();
}

bool WindowManager::requestClose(const std::string& title)
{
    return x11_windows::askToClose(title);
}

bool WindowManager::pressKeys(const std::vector<std::string>& keys)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return runProcess(argv, {{"DISPLAY", std::getenv("DISPLAY")}}).exitCode == 0;
}

} // namespace testing_support
