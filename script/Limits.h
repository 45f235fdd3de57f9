#pragma once
// The guard rails of an engine. A script comes from a server and runs on the
// client's main thread: whatever it does must end, in time, in an error the
// host can log. Each engine has its own; the host may change them between
// runs (Engine::limits()).

#include <cstddef>
#include <cstdint>

namespace script {

struct Limits {
    // Work per evaluation or call by the host: tree nodes (a function body or
    // a loop's pass costs its whole subtree as it starts), the parse (a node
    // or a token a step), a caught exception's unwinding (two thousand steps
    // and a step a byte of stack), and the library's and the host's work,
    // bytes scanned or made and elements visited, sixteen bytes or one
    // element a step. About two seconds of work on a desktop machine at the
    // most (most scripts spend a step in a few nanoseconds).
    uint64_t maxSteps = 100'000'000;
    uint32_t maxCallDepth = 2'500;       // nested script function calls
    size_t maxStringBytes = 16u << 20;   // one string
    size_t maxContainerSize = 4'000'000; // elements of one Vector or Map
    size_t maxMemoryBytes = 256u << 20;  // all the values the engine holds
    size_t maxScriptBytes = 4u << 20;    // one text given to eval
    uint32_t maxNesting = 200;           // parser recursion (tree depth: four times it)
    // C++ stack the evaluation may use: the window thread has the main
    // thread's 8 MiB, and the toolkit below the engine needs some of it.
    size_t maxStackBytes = 6u << 20;
    size_t maxFrameSlots = 1u << 18; // variables and arguments of all live calls
};

} // namespace script
