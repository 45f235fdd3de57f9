#pragma once
// A value on its way from throw() (or a host function's exception) to a
// script's catch. Not a std::exception: only the engine catches it, and
// turns it into a ScriptError if it leaves the evaluation.

#include "script/value/Value.h"

namespace script {

struct ScriptThrow {
    Value value;
};

} // namespace script
