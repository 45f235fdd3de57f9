#pragma once
// A script value: a number, bool or char held inline, or a counted reference
// to a string, container, function, error or host object. Copying a Value
// shares the heap part; the language's copies (declarations, assignment) are
// made explicitly with Values::deepCopy.

#include "script/value/Object.h"

#include <cstdint>
#include <string>

namespace script {

enum class Type : uint8_t {
    Undef,
    Void,
    Bool,
    Char,
    Int,
    UInt,
    Long,
    LongLong,
    ULong,
    Float,
    Double,
    LongDouble,
    String,
    Vector,
    Map,
    Pair,
    Function,
    Error,
    Native
};
// Dispatch identifies a value by its Type, and a host object by the id of its
// registered type, which starts after the built-in ones.
using TypeId = uint32_t;
constexpr TypeId kFirstHostType = 32;

inline bool isNumeric(Type t)
{
    return t >= Type::Char && t <= Type::LongDouble;
}
inline bool isIntegral(Type t)
{
    return t >= Type::Char && t <= Type::ULong;
}
inline bool isFloating(Type t)
{
    return t >= Type::Float && t <= Type::LongDouble;
}
inline bool isHeap(Type t)
{
    return t >= Type::String;
}

class Value {
public:
    Value() : i(0) { }
    Value(const Value& v) : type(v.type), i(v.i)
    {
        if (isHeap(type))
            ++o->refs;
    }
    Value(Value&& v) noexcept : type(v.type), i(v.i) { v.type = Type::Undef; }
    ~Value()
    {
        if (isHeap(type))
            Object::release(o);
    }
    Value& operator=(const Value& v)
    {
        Value copy(v);
        swap(copy);
        return *this;
    }
    Value& operator=(Value&& v) noexcept
    {
        swap(v);
        return *this;
    }
    void swap(Value& v) noexcept
    {
        std::swap(type, v.type);
        std::swap(i, v.i);
    }

    static Value boolean(bool x)
    {
        Value v;
        v.type = Type::Bool;
        v.b = x;
        return v;
    }
    static Value signedOf(Type t, int64_t x)
    {
        Value v;
        v.type = t;
        v.i = x;
        return v;
    }
    static Value unsignedOf(Type t, uint64_t x)
    {
        Value v;
        v.type = t;
        v.u = x;
        return v;
    }
    static Value floating(Type t, double x)
    {
        Value v;
        v.type = t;
        v.d = x;
        return v;
    }
    static Value voidValue()
    {
        Value v;
        v.type = Type::Void;
        return v;
    }
    template <class T>
    static Value object(Type t, const Ref<T>& r)
    {
        Value v;
        v.type = t;
        v.o = r.get();
        ++v.o->refs;
        Memory::settle(*v.o);
        return v;
    }

    bool isUnsigned() const { return type == Type::UInt || type == Type::ULong; }
    template <class T>
    T* as() const
    {
        return static_cast<T*>(o);
    }

    Type type = Type::Undef;
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double d;
        Obj* o;
    };
};

} // namespace script
