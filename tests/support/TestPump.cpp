// The console tests' event pumping, in a file of its own: the window tests
// link their own pumpUntil (tests/support/gui/GuiWait.cpp), which dispatches
// window-system events too, and the linker then never takes this one.
#include "tests/support/TestSupport.h"

#include "contract/ThreadEvents.h"

#include <thread>

namespace testing_support {

bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (appObject())
            appObject()->ProcessPendingEvents();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void pumpFor(std::chrono::milliseconds duration)
{
    pumpUntil([] { return false; }, duration);
}

} // namespace testing_support
