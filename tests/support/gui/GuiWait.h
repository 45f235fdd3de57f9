#pragma once
// Waiting in the window tests: the toolkit's events are dispatched until the
// condition holds or the one generous limit has passed. The short dispatch
// time-out is only how often the condition is looked at again.

#include "tests/support/TestSupport.h"

#include <chrono>
#include <functional>

namespace testing_support {

constexpr std::chrono::milliseconds kGuiWaitLimit{20000};

// pumpUntil (TestSupport.h) dispatches the window-system events too while
// an event loop is active, as it is in the window tests; the window tests
// pass kGuiWaitLimit where they wait on a window.
// Delivers what is queued now (thread events, pending repaints), without
// waiting for anything new.
void pumpPending();

} // namespace testing_support
