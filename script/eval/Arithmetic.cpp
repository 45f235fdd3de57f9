/*
 * Computes the script's operators on values. Arithmetic::binary sends comparisons to compare,
 * pairs of numbers to numbers, and joins two strings itself; what is left ends in noOperator,
 * which throws. numbers settles the type to work in, and numeric reads both operands as that C++
 * type and hands them to integral or floating. unary builds minus and ~ out of binary, so
 * promotion and wrapping follow one set of rules. Operands are not changed, and no state is kept
 * between calls.
 */
#include "script/eval/Arithmetic.h"

#include "script/ScriptError.h"
#include "script/eval/Evaluator.h"
#include "script/value/Values.h"

#include <type_traits>

namespace script {

namespace {

// Indexed by BinOp's number, so the rows of Operators.def must stand in BinOp's order. The assert
// below compares the counts, not the order.
constexpr const char* kBinarySpelling[] = {
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling) spelling,
#define SCRIPT_COMPARISON(op, token, spelling, precedence) spelling,
#include "script/lex/Operators.def"
};
static_assert(sizeof(kBinarySpelling) / sizeof(kBinarySpelling[0]) == static_cast<size_t>(BinOp::Count));

[[noreturn]] void fail(const std::string& reason)
{
    throw ScriptError(ScriptError::Kind::Eval, reason);
}

// The one arithmetic failure that reaches scripts as a runtime_error with the
// bare text, as a C++ exception of the host would.
[[noreturn]] void divideByZero()
{
    Evaluator::throwHost("runtime_error", "Arithmetic error: divide by zero");
}

// Signed overflow is undefined in C++, unsigned overflow wraps, so the work is done in the
// unsigned type of the same width. With int32_t, 2147483647 + 1 becomes 2147483648 unsigned and
// comes back as -2147483648.
template <class T>
T wrap(T x, T y, BinOp op)
{
    using U = std::make_unsigned_t<T>;
    U a = static_cast<U>(x), b = static_cast<U>(y);
    switch (op) {
    case BinOp::Add:
        return static_cast<T>(static_cast<U>(a + b));
    case BinOp::Sub:
        return static_cast<T>(static_cast<U>(a - b));
    default:
        return static_cast<T>(static_cast<U>(a * b));
    }
}

template <class T>
Value integral(BinOp op, Type type, T x, T y)
{
    constexpr int bits = static_cast<int>(sizeof(T) * 8);
    switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
        return Values::make(type, wrap(x, y, op));
    case BinOp::Div:
    case BinOp::Mod:
        // Must come before the division below, which C++ leaves undefined for a zero divisor.
        if (y == 0)
            divideByZero();
        // A quotient by -1 is taken as 0 - x, so the smallest Int, -2147483648, gives itself
        // again. The remainder by -1 is 0 for each x, and computing it with % would be undefined
        // for that same smallest value.
        if constexpr (std::is_signed_v<T>) {
            if (y == -1) // the one quotient that overflows wraps as the others do
                return Values::make(type, op == BinOp::Div ? wrap(T(0), x, BinOp::Sub) : T(0));
        }
        return Values::make(type, op == BinOp::Div ? T(x / y) : T(x % y));
    case BinOp::Shl:
    case BinOp::Shr:
        if (y < 0 || static_cast<int64_t>(y) >= bits)
            fail("Arithmetic error: shift out of range");
        // Shifted as unsigned, so that bits may move into or past the sign bit: 1 << 31 in Int
        // gives -2147483648.
        if (op == BinOp::Shl)
            return Values::make(type, static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) << y));
        return Values::make(type, static_cast<T>(x >> y));
    case BinOp::BitAnd:
        return Values::make(type, T(x & y));
    case BinOp::BitXor:
        return Values::make(type, T(x ^ y));
    default:
        return Values::make(type, T(x | y));
    }
}

// There is no test for zero here: a floating divisor of 0.0 gives infinity or NaN, as in C++.
template <class T>
Value floating(BinOp op, Type type, T x, T y)
{
    switch (op) {
    case BinOp::Add:
        return Values::make(type, x + y);
    case BinOp::Sub:
        return Values::make(type, x - y);
    case BinOp::Mul:
        return Values::make(type, x * y);
    case BinOp::Div:
        return Values::make(type, x / y);
    default:
        fail(std::string("Error with numeric operator calling: ") + Arithmetic::spelling(op));
    }
}

// Relies on BinOp listing the shifts and bitwise operators next to each other, from Shl to BitOr.
bool isIntegerOnly(BinOp op)
{
    return op == BinOp::Mod || (op >= BinOp::Shl && op <= BinOp::BitOr);
}

// T is what the work is done in, type is what the result is labelled: Long and LongLong share
// int64_t but keep their own labels.
template <class T>
Value numeric(BinOp op, Type type, const Value& a, const Value& b)
{
    T x = Values::get<T>(a), y = Values::get<T>(b);
    if constexpr (std::is_floating_point_v<T>)
        return floating(op, type, x, y);
    else
        return integral(op, type, x, y);
}

Value numbers(BinOp op, const Value& a, const Value& b)
{
    // Tested on the divisor's own type, before the common type is chosen: 1.0 / 0 is refused here
    // although it would be worked out in floating point, while 1.0 / 0.0 goes through.
    if ((op == BinOp::Div || op == BinOp::Mod) && isIntegral(b.type) && Values::get<int64_t>(b) == 0 &&
        Values::get<uint64_t>(b) == 0)
        divideByZero();
    // Shifts take the left operand's (promoted) type, as in C++.
    if (op == BinOp::Shl || op == BinOp::Shr) {
        if (isFloating(a.type) || isFloating(b.type))
            fail(std::string("Error with numeric operator calling: ") + Arithmetic::spelling(op));
        Type t = a.type == Type::Char ? Type::Int : a.type;
        // An unsigned count above 64 is cut to 64, which fits a signed count and is still out of
        // range for 32 and 64 bit operands.
        int64_t count = b.isUnsigned() ? (b.u > 64 ? 64 : static_cast<int64_t>(b.u)) : b.i;
        Value c = Value::signedOf(Type::Long, count);
        switch (t) {
        case Type::Int:
            return numeric<int32_t>(op, t, a, c);
        case Type::UInt:
            return numeric<uint32_t>(op, t, a, c);
        case Type::ULong:
            return numeric<uint64_t>(op, t, a, c);
        default:
            return numeric<int64_t>(op, t, a, c);
        }
    }
    Type t = Values::commonType(a.type, b.type);
    if (isIntegerOnly(op) && isFloating(t))
        fail(std::string("Error with numeric operator calling: ") + Arithmetic::spelling(op));
    switch (t) {
    case Type::Int:
        return numeric<int32_t>(op, t, a, b);
    case Type::UInt:
        return numeric<uint32_t>(op, t, a, b);
    case Type::Long:
    case Type::LongLong:
        return numeric<int64_t>(op, t, a, b);
    case Type::ULong:
        return numeric<uint64_t>(op, t, a, b);
    case Type::Float:
        return numeric<float>(op, t, a, b);
    // LongDouble has no case of its own: it is worked out in double and keeps its label.
    default:
        return numeric<double>(op, t, a, b);
    }
}

} // namespace

const char* Arithmetic::spelling(BinOp op)
{
    return kBinarySpelling[static_cast<size_t>(op)];
}

// The texts must stand in UnOp's order, which is their index.
const char* Arithmetic::spelling(UnOp op)
{
    static constexpr const char* kUnary[] = {"-", "+", "!", "~"};
    return kUnary[static_cast<size_t>(op)];
}

void Arithmetic::noOperator(const char* op)
{
    fail(std::string("Can not find appropriate '") + op + "' operator.");
}

// Relies on BinOp listing the comparisons last, from Less on. maxString is read for two strings
// alone, so callers that have checked for numbers pass 0.
Value Arithmetic::binary(BinOp op, const Value& a, const Value& b, size_t maxString)
{
    if (op >= BinOp::Less)
        return Value::boolean(compare(op, a, b));
    if (isNumeric(a.type) && isNumeric(b.type))
        return numbers(op, a, b);
    if (op == BinOp::Add && a.type == Type::String && b.type == Type::String) {
        const std::string& x = Values::text(a);
        const std::string& y = Values::text(b);
        // Refused before any memory is taken. The error is fatal, so a script's try does not stop
        // it.
        if (x.size() + y.size() > maxString)
            throw ScriptError::fatal("String size limit exceeded");
        std::string s;
        s.reserve(x.size() + y.size());
        s += x;
        s += y;
        return Values::string(std::move(s));
    }
    noOperator(spelling(op));
}

Value Arithmetic::unary(UnOp op, const Value& a)
{
    if (op == UnOp::Not) {
        if (a.type != Type::Bool)
            noOperator("!");
        return Value::boolean(!a.b);
    }
    if (!isNumeric(a.type))
        noOperator(spelling(op));
    Value zero = Value::signedOf(Type::Int, 0);
    switch (op) {
    case UnOp::Neg:
        // The zero takes the operand's type, so the result does too: minus a UInt 1 is 4294967295.
        // A Char is left to meet an Int zero and gives an Int.
        return binary(BinOp::Sub, a.type == Type::Char ? zero : Values::convert(zero, a.type), a, 0);
    case UnOp::Plus:
        return a.type == Type::Char ? Values::convert(a, Type::Int) : a;
    default:
        if (isFloating(a.type))
            fail("Error with unary operator calling: ~");
        // -1 has all bits set in whichever integer type the two meet in, so the xor flips each
        // bit: ~5 is -6.
        return binary(BinOp::BitXor, a, Value::signedOf(Type::Int, -1), 0);
    }
}

// Equality asks Values::equals, which clears ok for operands it cannot compare; vectors and maps
// take == but not !=. The ordering operators reduce numbers or strings to an order, and fromOrder
// turns that into the answer.
bool Arithmetic::compare(BinOp op, const Value& a, const Value& b)
{
    if (op == BinOp::Equal || op == BinOp::NotEqual) {
        bool ok = true;
        bool same = Values::equals(a, b, ok);
        bool containers = a.type == Type::Vector || a.type == Type::Map;
        if (!ok || (op == BinOp::NotEqual && containers))
            noOperator(spelling(op));
        return op == BinOp::Equal ? same : !same;
    }
    int order = 0;
    if (isNumeric(a.type) && isNumeric(b.type)) {
        order = Values::compareNumbers(a, b);
        // An order of 2 must not reach fromOrder, which would read it as greater: all four
        // ordering operators answer false to it.
        if (order == 2)
            return false;
    } else if (a.type == Type::String && b.type == Type::String) {
        int c = Values::text(a).compare(Values::text(b));
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        noOperator(spelling(op));
    }
    return fromOrder(op, order);
}

bool Arithmetic::fromOrder(BinOp op, int order)
{
    switch (op) {
    case BinOp::Less:
        return order < 0;
    case BinOp::LessEq:
        return order <= 0;
    case BinOp::Greater:
        return order > 0;
    case BinOp::GreaterEq:
        return order >= 0;
    case BinOp::Equal:
        return order == 0;
    default:
        return order != 0;
    }
}

} // namespace script
