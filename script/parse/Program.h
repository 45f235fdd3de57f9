#pragma once
// A parsed text: the tree of its top level and the size of its frame. Script
// functions keep their program alive, since their bodies are parts of it.

#include "script/parse/NodeArena.h"
#include "script/value/Memory.h"

#include <string>

namespace script {

struct Program {
    // The tree's bytes count against the budget of the engine that parsed
    // it for as long as the program lives (its functions keep it).
    HeldBytes held;
    std::string fileName;
    NodeArena nodes;
    NodePtr root = nullptr;
    FunctionInfo top;
};

} // namespace script
