#pragma once
// A parsed text: the tree of its top level and the size of its frame. Script
// functions keep their program alive, since their bodies are parts of it.

#include "script/parse/NodeArena.h"

#include <string>

namespace script {

struct Program {
    std::string fileName;
    NodeArena nodes;
    NodePtr root = nullptr;
    FunctionInfo top;
};

} // namespace script
