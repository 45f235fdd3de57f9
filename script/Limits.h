#pragma once
// The guard rails of an engine. A script comes from a server and runs on the
// client's main thread: whatever it does must end, in time, in an error the
// host can log.

#include <cstddef>
#include <cstdint>

namespace script {

struct Limits {
    // Tree nodes per evaluation or call: a function body or a loop's pass
    // costs its whole subtree as it starts.
    uint64_t maxSteps = 100'000'000;
    uint32_t maxCallDepth = 400;         // nested script function calls
    size_t maxStringBytes = 16u << 20;   // one string
    size_t maxContainerSize = 4'000'000; // elements of one Vector or Map
    uint32_t maxNesting = 200;           // parser recursion (tree depth: four times it)
    size_t maxStackBytes = 2u << 20;     // C++ stack the evaluation may use
    size_t maxFrameSlots = 1u << 15;     // variables and arguments of all live calls
};

} // namespace script
