#pragma once
// The place a value lives: a variable, a parameter (the caller's box, passed
// by reference), a container element, or a temporary. A box that has held a
// value keeps that value's type; constant boxes (literals, operator results)
// cannot be assigned. Boxes come from a free list: temporaries are made for
// every operator result.

#include "script/value/Value.h"

#include <cstddef>

namespace script {

struct Box {
    Box() = default;
    explicit Box(Value value, bool isConstant = false) : v(std::move(value)), constant(isConstant) { }
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    uint32_t refs = 0;
    Value v;
    bool constant = false;
};

// What a box takes of the allocator's memory: its header and rounding to
// sixteen bytes included.
constexpr size_t kBoxBytes = (sizeof(Box) + sizeof(size_t) + 15) / 16 * 16;

using BoxRef = Ref<Box>;

inline BoxRef temp(Value v)
{
    return BoxRef(new Box(std::move(v), true));
}
inline BoxRef var(Value v)
{
    return BoxRef(new Box(std::move(v), false));
}

} // namespace script
