#pragma once
// One function: a script def or lambda (its body in a parsed program, its
// captures), or a host function behind a uniform entry. Overloads of a name
// are several Callables under one FunctionObj.

#include "script/parse/Program.h"
#include "script/value/Box.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace script {

class Evaluator;
class Callable;

// What a parameter accepts: any value, or one type (a host type also through
// registered base relations). A mutable parameter refuses constants.
struct ParamType {
    bool any = true;
    TypeId type = 0;
    bool mutableRef = false;
};

using HostEntry = std::function<BoxRef(Evaluator&, const Callable&, BoxRef* args)>;

class Callable {
public:
    bool isScript() const { return body != nullptr; }
    size_t arity() const { return params.size(); }

    std::string name;
    std::vector<ParamType> params;
    // A script function.
    const Node* body = nullptr;
    std::shared_ptr<const FunctionInfo> info;
    uint32_t slotCount = 0; // of its frame, as info says
    std::shared_ptr<const Program> program;
    std::vector<BoxRef> captures;
    bool untyped = true; // every parameter takes any value
    // A host function.
    HostEntry host;
    // Its entry reads each number argument as its parameter's type with the
    // very conversion a call would make first: converted arguments need no
    // boxes of their own.
    bool convertsNumbers = false;
};

} // namespace script
