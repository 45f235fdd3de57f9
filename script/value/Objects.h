#pragma once
// The heap parts of values: each is an Obj so that a Value can hold it.

#include "script/value/Box.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace script {

struct StringObj : Obj {
    StringObj() = default;
    explicit StringObj(std::string text) : s(std::move(text)) { }
    size_t bytes() const override { return sizeof(*this) + s.capacity(); }
    std::string s;
};

struct VectorObj : Obj {
    size_t bytes() const override
    {
        return sizeof(*this) + items.capacity() * sizeof(BoxRef) + items.size() * kBoxBytes;
    }
    std::vector<BoxRef> items;
};

struct MapObj : Obj {
    // A tree node, its key's own part and its element's box.
    static constexpr size_t kEntryBytes = 96;
    size_t bytes() const override { return sizeof(*this) + items.size() * kEntryBytes + keyBytes; }
    // Inserts through these keep keyBytes, the keys' text, counted.
    BoxRef& at(const std::string& key)
    {
        auto [it, added] = items.try_emplace(key);
        if (added)
            keyBytes += key.size();
        return it->second;
    }
    // A new key just before hint, where a lower_bound found its place.
    BoxRef& insertBefore(std::map<std::string, BoxRef, std::less<>>::iterator hint, const std::string& key)
    {
        keyBytes += key.size();
        return items.emplace_hint(hint, key, BoxRef())->second;
    }
    size_t erase(const std::string& key)
    {
        size_t n = items.erase(key);
        if (n)
            keyBytes -= key.size();
        return n;
    }
    void clear()
    {
        items.clear();
        keyBytes = 0;
    }
    std::map<std::string, BoxRef, std::less<>> items;
    size_t keyBytes = 0;
};

// A Map element as a ranged for gives it: the key and the element's own box.
struct PairObj : Obj {
    BoxRef first;
    BoxRef second;
};

// An exception object: the engine's own errors ("eval_error"), the C++
// exceptions of host functions under their class names, runtime_error(msg).
struct ErrorObj : Obj {
    size_t bytes() const override { return sizeof(*this) + className.size() + what.size() + reason.size(); }
    std::string className;
    std::string what;
    std::string reason;
    bool fromHost = false; // a C++ exception, as opposed to a thrown value
};

// A host object: a pointer of a registered type, owned when a host function
// returned it by value.
struct NativeObj : Obj {
    size_t bytes() const override { return sizeof(*this) + ownedBytes; }
    TypeId type = 0;
    void* ptr = nullptr;
    std::shared_ptr<void> owner;
    // What the owned object takes (HostBytes), counted in the budget.
    size_t ownedBytes = 0;
};

class Callable;

// A function as a value: the overloads of a name, or one lambda.
struct FunctionObj : Obj {
    // A function's overloads with their parameters and captures.
    static constexpr size_t kOverloadBytes = 512;
    size_t bytes() const override { return sizeof(*this) + overloads.size() * kOverloadBytes; }
    std::string name;
    std::vector<std::shared_ptr<Callable>> overloads;
    // The one overload when it is a script function whose parameters take
    // anything: a call of the right arity runs it without a choice.
    const Callable* direct = nullptr;
    size_t directArity = 0;
};

} // namespace script
