/*
 * Implements what the language does with whole values: converting and comparing numbers, copying,
 * measuring, printing and testing equality. Mixed numbers first get a common type from a table
 * built at compile time, and compareNumbers reads both operands as that type. The functions that
 * walk containers call themselves with depth + 1, and checkNesting ends the walk with an error
 * past Values::kMaxNesting. New strings and containers leave through Value::object, which charges
 * their size to the running engine's memory budget.
 */
#include "script/value/Values.h"

#include "script/ScriptError.h"
#include "script/value/TypeRegistry.h"

#include <sstream>

namespace script {

namespace {

// Protects the native stack: the walks below recurse once per level of nesting, so each calls this
// before going into a container.
void checkNesting(int depth)
{
    if (depth > Values::kMaxNesting)
        throw ScriptError(ScriptError::Kind::Eval, "Containers nested too deeply");
}

} // namespace

// Types that share a representation share a case: Long and LongLong are both held in 64 bits, and
// LongDouble is held as a double. A target that is not a number gives the value back unchanged.
Value Values::convert(const Value& v, Type to)
{
    switch (to) {
    case Type::Char:
        return make(to, get<signed char>(v));
    case Type::Int:
        return make(to, get<int32_t>(v));
    case Type::UInt:
        return make(to, get<uint32_t>(v));
    case Type::Long:
    case Type::LongLong:
        return make(to, get<int64_t>(v));
    case Type::ULong:
        return make(to, get<uint64_t>(v));
    case Type::Float:
        return make(to, get<float>(v));
    case Type::Double:
    case Type::LongDouble:
        return make(to, get<double>(v));
    default:
        return v;
    }
}

Value Values::string(std::string s)
{
    // Qualified because the unqualified name finds the class's own make, which builds numbers.
    return Value::object(Type::String, script::make<StringObj>(std::move(s)));
}

// Strings, Vectors and Maps get heap parts of their own, down through their elements. Functions,
// Pairs, errors and host objects are shared with the source.
Value Values::deepCopy(const Value& v, int depth)
{
    switch (v.type) {
    case Type::String:
        return string(text(v));
    case Type::Vector: {
        checkNesting(depth);
        auto copy = script::make<VectorObj>();
        const auto& items = v.as<VectorObj>()->items;
        copy->items.reserve(items.size());
        for (const BoxRef& item : items) {
            // var makes an assignable box, so an element of the copy can be changed even where the
            // source's box was constant.
            copy->items.push_back(var(deepCopy(item->v, depth + 1)));
            // Metered as it grows: a copy past the budget ends while it is made.
            if (copy->items.size() % Memory::kSettleEvery == 0)
                Memory::settle(*copy);
        }
        return Value::object(Type::Vector, copy);
    }
    case Type::Map: {
        checkNesting(depth);
        auto copy = script::make<MapObj>();
        const auto* source = v.as<MapObj>();
        // The source is walked in key order, so each key belongs at the end and the hint spares a
        // search from the root.
        for (const auto& [key, item] : source->items)
            copy->items.emplace_hint(copy->items.end(), key, var(deepCopy(item->v, depth + 1)));
        // The inserts above go straight to items and bypass the counting in MapObj, so the total
        // is taken over here, before Value::object measures the map.
        copy->keyBytes = source->keyBytes;
        return Value::object(Type::Map, copy);
    }
    default:
        return v;
    }
}

namespace {

constexpr bool isUnsignedType(Type t)
{
    return t == Type::UInt || t == Type::ULong;
}
// Int and UInt rank 1, Long and ULong 2, LongLong 3. Char has become Int before this is asked.
constexpr int rank(Type t)
{
    return t == Type::Int || t == Type::UInt ? 1 : t == Type::LongLong ? 3 : 2;
}

// Follows C++'s usual arithmetic conversions: Char with Char gives Int, Int with UInt gives UInt,
// UInt with Long gives Long.
constexpr Type usualConversions(Type a, Type b)
{
    if (a == Type::LongDouble || b == Type::LongDouble)
        return Type::LongDouble;
    if (a == Type::Double || b == Type::Double)
        return Type::Double;
    if (a == Type::Float || b == Type::Float)
        return Type::Float;
    a = a == Type::Char ? Type::Int : a;
    b = b == Type::Char ? Type::Int : b;
    if (a == b)
        return a;
    // With equal signedness the higher rank wins: Long with LongLong gives LongLong.
    if (isUnsignedType(a) == isUnsignedType(b))
        return rank(a) >= rank(b) ? a : b;
    Type u = isUnsignedType(a) ? a : b;
    Type s = isUnsignedType(a) ? b : a;
    if (rank(u) >= rank(s))
        return u;
    // A wider signed type holds every value of the unsigned one.
    if (u == Type::UInt)
        return s;
    // Left for ULong with LongLong: the signed type ranks higher, but at 64 bits it cannot hold
    // every ULong, so the result is unsigned.
    return Type::ULong;
}

// The numeric types from Char on, every pair worked out once: operators on
// mixed numbers look their type up.
constexpr size_t kFirstNumber = static_cast<size_t>(Type::Char);
// Nine types, from Char to LongDouble. The table relies on their being contiguous in the Type
// enum.
constexpr size_t kNumbers = static_cast<size_t>(Type::LongDouble) - kFirstNumber + 1;

struct CommonTypes {
    Type of[kNumbers][kNumbers] = {};
    constexpr CommonTypes()
    {
        for (size_t i = 0; i < kNumbers; ++i)
            for (size_t j = 0; j < kNumbers; ++j)
                of[i][j] = usualConversions(static_cast<Type>(i + kFirstNumber), static_cast<Type>(j + kFirstNumber));
    }
};
constexpr CommonTypes kCommonTypes;

} // namespace

Type Values::commonType(Type a, Type b)
{
    // The subtraction is unsigned: a type before Char wraps to a huge index, so the one comparison
    // below rejects types on both sides of the range.
    auto i = static_cast<size_t>(a) - kFirstNumber, j = static_cast<size_t>(b) - kFirstNumber;
    if (i < kNumbers && j < kNumbers)
        return kCommonTypes.of[i][j];
    return usualConversions(a, b);
}

int Values::compareNumbers(const Value& a, const Value& b)
{
    auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (commonType(a.type, b.type)) {
    case Type::Int:
        return order(get<int32_t>(a), get<int32_t>(b));
    case Type::UInt:
        return order(get<uint32_t>(a), get<uint32_t>(b));
    case Type::Long:
    case Type::LongLong:
        return order(get<int64_t>(a), get<int64_t>(b));
    case Type::ULong:
        return order(get<uint64_t>(a), get<uint64_t>(b));
    case Type::Float:
        return order(get<float>(a), get<float>(b));
    // For two numbers this is Double or LongDouble, since commonType turns a pair of Chars into
    // Int.
    default: {
        double x = get<double>(a), y = get<double>(b);
        // NaN is unordered: neither less, greater nor equal.
        return x < y ? -1 : (y < x ? 1 : (x == y ? 0 : 2));
    }
    }
}

// An estimate from the contents, apart from the metered size that bytes() gives: 32 per element
// plus text. A Vector of "abc" and "de" gives 32 + 3 + 32 + 2 = 69, a lone number 0.
size_t Values::footprint(const Value& v, int depth)
{
    constexpr size_t kElement = 32;
    switch (v.type) {
    case Type::String:
        return text(v).size();
    case Type::Vector: {
        checkNesting(depth);
        size_t n = 0;
        for (const BoxRef& item : v.as<VectorObj>()->items)
            n += kElement + footprint(item->v, depth + 1);
        return n;
    }
    case Type::Map: {
        checkNesting(depth);
        size_t n = 0;
        for (const auto& [key, item] : v.as<MapObj>()->items)
            n += kElement + key.size() + footprint(item->v, depth + 1);
        return n;
    }
    default:
        return 0;
    }
}

std::string Values::formatDouble(double d)
{
    std::ostringstream out;
    // The stream's default precision is six significant digits: 1.0 prints as 1 and 1234567.0 as
    // 1.23457e+06.
    out << d;
    return out.str();
}

std::string Values::toString(const Value& v, const TypeRegistry& types, int depth, size_t maxBytes)
{
    if (v.type == Type::String)
        return text(v);
    if (v.type == Type::Int || v.type == Type::Long || v.type == Type::LongLong)
        return std::to_string(v.i);
    std::string out;
    appendText(out, v, types, depth, maxBytes);
    return out;
}

// Into one string, so that a large container costs no temporaries.
void Values::appendText(std::string& out, const Value& v, const TypeRegistry& types, int depth, size_t maxBytes)
{
    checkNesting(depth);
    switch (v.type) {
    case Type::Bool:
        out += v.b ? "true" : "false";
        break;
    case Type::Char:
        out += static_cast<char>(v.i);
        break;
    case Type::Int:
    case Type::Long:
    case Type::LongLong:
        out += std::to_string(v.i);
        break;
    case Type::UInt:
    case Type::ULong:
        out += std::to_string(v.u);
        break;
    case Type::Float:
    case Type::Double:
    case Type::LongDouble:
        out += formatDouble(v.d);
        break;
    case Type::String:
        out += text(v);
        break;
    case Type::Vector: {
        out += '[';
        const auto& items = v.as<VectorObj>()->items;
        // maxBytes is held against the whole of out, including what outer levels have already
        // written, not against this Vector's part.
        for (size_t i = 0; i < items.size() && out.size() <= maxBytes; ++i) {
            if (i)
                out += ", ";
            appendText(out, items[i]->v, types, depth + 1, maxBytes);
        }
        out += ']';
        break;
    }
    case Type::Map: {
        out += '[';
        bool first = true;
        for (const auto& [key, item] : v.as<MapObj>()->items) {
            if (out.size() > maxBytes)
                break;
            // Gives the form [<a, 1>, <b, 2>], in key order.
            out += first ? "<" : ", <";
            out += key;
            out += ", ";
            appendText(out, item->v, types, depth + 1, maxBytes);
            out += '>';
            first = false;
        }
        out += ']';
        break;
    }
    case Type::Pair: {
        auto* p = v.as<PairObj>();
        out += '<';
        appendText(out, p->first->v, types, depth + 1, maxBytes);
        out += ", ";
        appendText(out, p->second->v, types, depth + 1, maxBytes);
        out += '>';
        break;
    }
    case Type::Error:
        out += v.as<ErrorObj>()->what;
        break;
    case Type::Undef:
        out += "undefined";
        break;
    case Type::Void:
        break;
    // Functions and host objects have no text of their own and print the name of their type.
    default:
        out += types.name(typeOf(v));
    }
    // Checked at each level after its text is added, so a large container stops at the element
    // that passes the limit instead of being written out whole.
    if (out.size() > maxBytes)
        throw ScriptError::fatal("String size limit exceeded");
}

// ok tells whether the two types can be compared at all; the result has meaning only when it is
// true. Int against String sets it to false.
bool Values::equals(const Value& a, const Value& b, bool& ok, int depth)
{
    ok = true;
    // Comes before the type check, so that numbers of different types can be equal, as Int 1 and
    // Double 1.0 are.
    if (isNumeric(a.type) && isNumeric(b.type))
        return compareNumbers(a, b) == 0;
    if (a.type != b.type) {
        ok = false;
        return false;
    }
    checkNesting(depth);
    switch (a.type) {
    case Type::Bool:
        return a.b == b.b;
    case Type::String:
        return text(a) == text(b);
    case Type::Vector: {
        const auto& x = a.as<VectorObj>()->items;
        const auto& y = b.as<VectorObj>()->items;
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            // An item pair that cannot be compared makes the containers unequal but leaves the
            // caller's ok true: [1] against ["a"] is a plain false.
            bool itemOk = true;
            if (!equals(x[i]->v, y[i]->v, itemOk, depth + 1) || !itemOk)
                return false;
        }
        return true;
    }
    case Type::Map: {
        const auto& x = a.as<MapObj>()->items;
        const auto& y = b.as<MapObj>()->items;
        if (x.size() != y.size())
            return false;
        // Both maps are sorted by key, so equal ones match position by position. The size check
        // above keeps j from running past its end.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            bool itemOk = true;
            if (i->first != j->first || !equals(i->second->v, j->second->v, itemOk, depth + 1) || !itemOk)
                return false;
        }
        return true;
    }
    case Type::Native:
        // Host objects are equal when they point to the same address; their contents are not
        // looked at.
        return a.as<NativeObj>()->ptr == b.as<NativeObj>()->ptr;
    default:
        ok = false;
        return false;
    }
}

} // namespace script
