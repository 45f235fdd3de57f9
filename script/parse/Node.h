#pragma once
// The parsed tree. Names are resolved while parsing: a variable of the
// enclosing function is a frame slot, anything else a symbol (an interned
// name) looked up among globals and functions when it runs.

#include "script/parse/NodeList.h"
#include "script/value/Box.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace script {

enum class NodeKind : uint8_t {
    Literal,
    Interpolation,
    Local,
    Name,
    VarDecl,
    RefDecl,
    GlobalDecl,
    GlobalRefDecl,
    Assign,
    CompoundAssign,
    RefAssign,
    Binary,
    And,
    Or,
    Ternary,
    Unary,
    PreIncrement,
    PreDecrement,
    Call,
    MethodCall,
    Index,
    VectorLiteral,
    MapLiteral,
    RangeLiteral,
    Lambda,
    Def,
    Block,
    If,
    While,
    For,
    ForRange,
    Switch,
    Try,
    Return,
    Break,
    Continue,
    Count
};

enum class BinOp : uint8_t {
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling) op,
#define SCRIPT_COMPARISON(op, token, spelling, precedence) op,
#include "script/lex/Operators.def"
    Count
};

enum class UnOp : uint8_t { Neg, Plus, Not, BitNot };

// A parameter of a def or lambda: its slot, and a type name when declared.
struct Param {
    int32_t symbol = -1;
    std::string typeName;
};

// What a def or lambda needs at run time besides its body.
struct FunctionInfo {
    std::string name;
    std::vector<Param> params;
    std::vector<int32_t> captureSymbols; // fun[a, b]: names in the defining frame
    std::vector<int32_t> captureSources; // their slots there, -1 for a global
    uint32_t slotCount = 0;              // params, then captures, then locals
};

class Callable;
struct FunctionObj;

// What a call site chose last time, for arguments of built-in types only:
// the same function set, overload count and argument types choose the same.
struct CallCache {
    const FunctionObj* functions = nullptr;
    size_t overloads = 0;
    uint64_t signature = 0;
    const Callable* target = nullptr;
    uint8_t convert = 0; // bit i: argument i is converted to the parameter's number type
    // The one script function the name stood for, taking any arguments of
    // this count, while the engine's names are as they were (bindings).
    uint64_t bindings = 0;
    const Callable* direct = nullptr;
};

struct Node;
// Nodes belong to their program's arena: a pointer to one owns nothing.
using NodePtr = Node*;

// Catch clauses and case labels use the fields below as they say.
struct Node {
    NodeKind kind = NodeKind::Literal;
    uint8_t op = 0;    // BinOp, UnOp, or the BinOp of a compound assignment
    bool flag = false; // VarDecl: redefinition; Switch case: is default
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t depth = 1;  // of the subtree, bounded by the parser
    uint32_t size = 1;   // nodes of the subtree: the steps one pass through it costs
    int32_t slot = -1;   // Local, VarDecl, RefDecl, ForRange, catch variable; Binary: see number
    int32_t symbol = -1; // the name, for lookups and messages
    // A Binary of a variable and an int literal (n - 1, i < 10) holds the
    // variable's slot in slot and the literal here: read without its kids.
    int32_t number = 0;
    BoxRef constant;                        // Literal
    std::string text;                       // catch type name
    std::shared_ptr<FunctionInfo> function; // Lambda, Def
    NodeList kids;
    mutable CallCache cache; // Call, MethodCall
};

} // namespace script
