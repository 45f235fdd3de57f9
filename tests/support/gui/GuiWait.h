#pragma once
// Waiting in the window tests: the toolkit's events are dispatched until the
// condition holds or the one generous limit has passed. The short dispatch
// time-out is only how often the condition is looked at again.

// testing_support::pumpUntil (TestSupport.h) dispatches the window system's
// events too while an event loop is active, as in the window tests.
#include "tests/support/TestSupport.h"

namespace testing_support {

// Delivers what is queued now (thread events, pending repaints), without
// waiting for anything new.
void pumpPending();

} // namespace testing_support
