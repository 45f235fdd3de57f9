#pragma once
// Waiting in the window tests: the toolkit's events are dispatched until the
// condition holds or the one generous limit has passed. The short dispatch
// time-out is only how often the condition is looked at again.

#include <chrono>
#include <functional>

namespace testing_support {

constexpr std::chrono::milliseconds kGuiWaitLimit{20000};

// Dispatches pending window-system and queued events until `done` holds;
// false when the limit passed first.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kGuiWaitLimit);
// Delivers what is queued now (thread events, pending repaints), without
// waiting for anything new.
void pumpPending();

} // namespace testing_support
