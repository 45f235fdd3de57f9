#pragma once
// A script engine: one per administration dialog. The host registers its
// types, base relations, functions and globals (Registrar), evaluates the
// script text once, then calls the functions the script defined by name.
// Every failure reaches the host as a ScriptError. The guard rails (Limits)
// are the engine's own, settable through limits() between runs.

#include "script/Limits.h"
#include "script/ScriptError.h"
#include "script/eval/Registrar.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace script {

class Engine : public Registrar {
public:
    explicit Engine(Limits limits = Limits());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Parses the whole text (nothing runs if it does not parse), then runs it.
    Value eval(const std::string& text, const std::string& fileName = "__EVAL__");

    // Calls the script function of that name; the name is looked up as an
    // identifier, never evaluated.
    template <class R = void, class... A>
    R call(const std::string& name, A&&... args)
    {
        std::vector<BoxRef> boxes{ResultTraits<std::decay_t<A>>::make(*ev_, std::forward<A>(args))...};
        BoxRef result = ev_->callByName(name, boxes);
        return resultAs<R>(*ev_, result);
    }

    std::string toString(const Value& v) const { return ev_->toString(v); }
    std::string typeName(const Value& v) const { return ev_->typeName(v); }
    Limits& limits() { return ev_->limits(); }
    // What the engine's values take now, in bytes (against maxMemoryBytes).
    size_t memoryUsed() const { return ev_->memoryUsed(); }
};

} // namespace script
