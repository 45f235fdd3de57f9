#pragma once
// Operators on values: C++ arithmetic on the operands' common type (ints wrap
// at their width), string concatenation, and the comparisons, which refuse
// operands of types that do not compare.

#include "script/parse/Node.h"
#include "script/value/Value.h"

#include <cstddef>

namespace script {

class Arithmetic {
public:
    static Value binary(BinOp op, const Value& a, const Value& b, size_t maxString);
    static Value unary(UnOp op, const Value& a);
    static bool compare(BinOp op, const Value& a, const Value& b);
    // A comparison's answer from the operands' order (negative, 0, positive).
    static bool fromOrder(BinOp op, int order);
    static const char* spelling(BinOp op);
    static const char* spelling(UnOp op);
    [[noreturn]] static void noOperator(const char* op);
};

} // namespace script
