#pragma once
// The one limit of the tests' waits.

#include <chrono>

namespace testing_support {

// Far beyond what a loaded machine needs, so that only a fault reaches it.
inline constexpr std::chrono::seconds kWaitLimit{60};

} // namespace testing_support
