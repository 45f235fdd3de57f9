#pragma once
// Operations on values that do not depend on an engine's state: numbers read
// as a C++ type, numeric conversions, the language's copies, text forms and
// equality.

#include "script/value/Objects.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace script {

class TypeRegistry;

class Values {
public:
    // Containers nested deeper than this are refused, so that copying,
    // printing and comparing them stay within the stack.
    static constexpr int kMaxNesting = 256;

    template <class T>
    static T get(const Value& v)
    {
        if (isFloating(v.type))
            return fromFloating<T>(v.d);
        if (v.isUnsigned())
            return static_cast<T>(v.u);
        if (v.type == Type::Bool)
            return static_cast<T>(v.b);
        return static_cast<T>(v.i);
    }
    template <class T>
    static Value make(Type type, T x)
    {
        if constexpr (std::is_floating_point_v<T>)
            return Value::floating(type, static_cast<double>(x));
        else if constexpr (std::is_unsigned_v<T>)
            return Value::unsignedOf(type, static_cast<uint64_t>(x));
        else
            return Value::signedOf(type, static_cast<int64_t>(x));
    }
    // A number as another numeric type, as a C++ conversion would give it.
    static Value convert(const Value& v, Type to);

    // The type the usual arithmetic conversions give two numeric types.
    static Type commonType(Type a, Type b);
    // -1, 0 or 1 as a < b, a == b, a > b in their common type; 2 if unordered.
    static int compareNumbers(const Value& a, const Value& b);
    static Value string(std::string s);
    static const std::string& text(const Value& v) { return v.as<StringObj>()->s; }
    static std::string& text(Value& v) { return v.as<StringObj>()->s; }
    static Value deepCopy(const Value& v, int depth = 0);
    // About how many bytes a copy of the value takes: strings by their size,
    // every container element a fixed amount more.
    static size_t footprint(const Value& v, int depth = 0);
    // Past maxBytes the script ends with the string limit's error.
    static std::string toString(const Value& v, const TypeRegistry& types, int depth = 0, size_t maxBytes = SIZE_MAX);
    static void appendText(std::string& out, const Value& v, const TypeRegistry& types, int depth, size_t maxBytes);
    static std::string formatDouble(double d);
    // The language's ==: false with ok = false when the types do not compare.
    static bool equals(const Value& a, const Value& b, bool& ok, int depth = 0);
    static TypeId typeOf(const Value& v)
    {
        return v.type == Type::Native ? v.as<NativeObj>()->type : static_cast<TypeId>(v.type);
    }

private:
    template <class T>
    static T fromFloating(double d)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(d);
        } else {
            if (std::isnan(d))
                return 0;
            if (d <= static_cast<double>(std::numeric_limits<T>::lowest()))
                return std::numeric_limits<T>::lowest();
            if (d >= static_cast<double>(std::numeric_limits<T>::max()))
                return std::numeric_limits<T>::max();
            return static_cast<T>(d);
        }
    }
};

} // namespace script
