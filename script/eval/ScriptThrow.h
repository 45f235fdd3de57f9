#pragma once
// A value on its way from throw() (or a host function's exception) to a
// script's catch. Not a std::exception: only the engine catches it, and
// turns it into a ScriptError if it leaves the evaluation.

#include "script/StackPointer.h"
#include "script/value/Value.h"

namespace script {

struct ScriptThrow {
    Value value;
    // The call it left, for the host's report when no script catches it.
    uint32_t line = 0;
    uint32_t column = 0;
    // Where it was thrown: a catch pays for the stack it unwound.
    uintptr_t stack = stackPointer();
};

} // namespace script
