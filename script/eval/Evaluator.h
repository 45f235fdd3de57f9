#pragma once
// Walks the parsed tree. Each function call gets a frame of slots on one
// stack; globals and functions are tables indexed by symbol. Control flow
// (return, break, continue) is a flag checked after each statement, so that
// leaving a function costs no C++ exception.

#include "script/Limits.h"
#include "script/ScriptError.h"
#include "script/StackPointer.h"
#include "script/eval/Arithmetic.h"
#include "script/eval/Callable.h"
#include "script/value/TypeRegistry.h"
#include "script/parse/Interner.h"
#include "script/value/Object.h"
#include "script/value/Values.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace script {

struct ScriptThrow;

class Evaluator {
public:
    explicit Evaluator(Limits limits);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Parses the whole text (nothing runs if it does not parse), then runs
    // it: one budget of steps for both.
    BoxRef evalText(const std::string& text, const std::string& fileName);
    BoxRef callByName(const std::string& name, std::vector<BoxRef>& args);
    BoxRef callValue(const Value& function, BoxRef* args, size_t count);

    Interner& names() { return names_; }
    TypeRegistry& types() { return types_; }
    Limits& limits() { return limits_; }
    // What the engine's values take now, in bytes.
    size_t memoryUsed() const { return memory_.meter->used(); }
    // Where print and puts write; standard output unless the host says.
    std::ostream& output() { return *output_; }
    void setOutput(std::ostream& out) { output_ = &out; }
    void addFunction(const std::string& name, std::shared_ptr<Callable> fn);
    static void addOverload(FunctionObj& f, std::shared_ptr<Callable> c);
    void setGlobal(const std::string& name, BoxRef box);
    BoxRef* findGlobal(int32_t symbol);
    FunctionObj* findFunctions(int32_t symbol);

    // Helpers the library functions use.
    // At most the string limit long; the work it takes is charged.
    std::string toString(const Value& v);
    std::string typeName(const Value& v) const;
    void checkStringSize(size_t size) const;
    void checkContainerSize(size_t size) const;
    // Copies and new text cost steps by their size, so that the budget also
    // bounds how much a script allocates.
    void charge(size_t bytes)
    {
        steps_ += bytes / kBytesPerStep;
        if (steps_ > limits_.maxSteps)
            stepLimit();
    }
    // A copy of a container that could not fit ends before it is built: its
    // elements' boxes alone are checked against the budget first.
    Value copyOf(const Value& v)
    {
        charge(Values::footprint(v));
        if (v.type == Type::Vector)
            memory_.meter->expect(v.as<VectorObj>()->items.size() * (sizeof(BoxRef) + kBoxBytes));
        return Values::deepCopy(v);
    }
    // What comparing two values visits.
    void chargeCompare(const Value& x, const Value& y)
    {
        if (isHeap(x.type) && isHeap(y.type))
            charge(Values::footprint(x) + Values::footprint(y));
    }
    // A library call's work in elements visited: a visit, with what it
    // makes, costs about what a few nodes do.
    void chargeElements(size_t count)
    {
        steps_ += count * kStepsPerElement;
        if (steps_ > limits_.maxSteps)
            stepLimit();
    }
    // A scan of our own, a byte at a time (not the C library's block
    // functions): a step a byte.
    void chargeBytewise(size_t bytes) { charge(bytes * kBytesPerStep); }
    // A text made from a whole value, piece by piece: its bytes and the
    // elements it visited (footprint() counts 32 bytes an element) cost
    // about sixteen times what copying them would.
    void chargeText(const Value& from, size_t bytes) { charge(16 * (bytes + Values::footprint(from))); }
    static constexpr size_t kStepsPerElement = 8;
    // What a variable or a container takes in (assignment, an element of a
    // literal, push_back): a copy, or a fresh result that no variable or
    // container holds, taken over; a host object has no copy, so only a
    // fresh one goes in.
    Value elementCopy(Box& source);
    static constexpr size_t kBytesPerStep = Memory::kBytesPerStep;
    [[noreturn]] static void fail(const std::string& reason);
    // A call that its one function refused, naming the argument types.
    [[noreturn]] void failCalling(const std::string& name, const Box* const* args, size_t count) const;
    [[noreturn]] static void throwHost(const std::string& className, const std::string& what);
    Value makeError(const std::string& className, const std::string& what, const std::string& reason) const;
    bool isErrorClass(const std::string& className, const std::string& wanted) const;
    void assign(Box& target, const BoxRef& source);

private:
    enum class Flow : uint8_t { Normal, Return, Break, Continue };
    // Plain functions, not member pointers: the call through the table is
    // one indirect jump.
    using Handler = BoxRef (*)(Evaluator&, const Node&);
    template <BoxRef (Evaluator::*M)(const Node&)>
    static BoxRef handle(Evaluator& ev, const Node& n)
    {
        return (ev.*M)(n);
    }
    static const Handler kHandlers[];
    class Entry;
    class Frame;
    class Arguments;

    SCRIPT_HOT_INLINE BoxRef eval(const Node& n) { return kHandlers[static_cast<size_t>(n.kind)](*this, n); }
    // The kinds that follow one another most in a function's statements and
    // operands, called directly: one indirect call site that jumps to a
    // different handler each time is mispredicted nearly every time, while
    // a few compares in a row are predicted well.
    SCRIPT_HOT_INLINE BoxRef evalStatement(const Node& n)
    {
        switch (n.kind) {
        case NodeKind::If:
            return evalIf(n);
        case NodeKind::Return:
            return evalReturn(n);
        case NodeKind::VarDecl:
            return evalVarDecl(n);
        case NodeKind::Assign:
            return evalAssign(n);
        case NodeKind::CompoundAssign:
            return evalCompoundAssign(n);
        case NodeKind::MethodCall:
            return evalMethodCall(n);
        case NodeKind::Call:
            return evalCall(n);
        default:
            return eval(n);
        }
    }
    // A statement whose value no one reads: an if that runs no branch
    // hands back no value at all.
    SCRIPT_HOT_INLINE void effect(const Node& n)
    {
        if (n.kind != NodeKind::If) {
            evalStatement(n);
            return;
        }
        if (const Node* chosen = branch(n))
            body(*chosen);
    }
    SCRIPT_HOT_INLINE BoxRef evalOperand(const Node& n)
    {
        if (n.kind == NodeKind::Binary)
            return binaryNode(n);
        if (n.kind == NodeKind::Call)
            return evalCall(n);
        if (n.kind == NodeKind::MethodCall)
            return evalMethodCall(n);
        return eval(n);
    }
    BoxRef evalLiteral(const Node& n);
    BoxRef evalInterpolation(const Node& n);
    BoxRef evalLocal(const Node& n);
    BoxRef evalName(const Node& n);
    BoxRef evalVarDecl(const Node& n);
    BoxRef evalGlobalDecl(const Node& n);
    BoxRef evalAssign(const Node& n);
    BoxRef evalCompoundAssign(const Node& n);
    BoxRef declare(const Node& decl, BoxRef source);
    BoxRef evalRefAssign(const Node& n);
    BoxRef evalBinary(const Node& n);
    // Of two variables or literals (n - 1): without a call of its own.
    SCRIPT_HOT_INLINE BoxRef binaryNode(const Node& n)
    {
        auto op = static_cast<BinOp>(n.op);
        if (const Box* variable = variableAndInt(n))
            return binary(op, variable->v, Value::signedOf(Type::Int, n.number));
        const Box* x = nullptr;
        const Box* y = nullptr;
        if (!n.flag && simpleOperands(n, x, y))
            return binary(op, x->v, y->v);
        return evalOperands(n);
    }
    BoxRef evalOperands(const Node& n);
    BoxRef evalChain(const Node& n);
    BoxRef evalAnd(const Node& n);
    BoxRef evalOr(const Node& n);
    BoxRef evalTernary(const Node& n);
    BoxRef evalUnary(const Node& n);
    BoxRef evalIncrement(const Node& n);
    BoxRef evalCall(const Node& n);
    BoxRef evalMethodCall(const Node& n);
    BoxRef evalIndex(const Node& n);
    BoxRef evalVectorLiteral(const Node& n);
    BoxRef evalMapLiteral(const Node& n);
    BoxRef evalRangeLiteral(const Node& n);
    BoxRef evalLambda(const Node& n);
    BoxRef evalDef(const Node& n);
    BoxRef evalBlock(const Node& n);
    template <bool FunctionBody>
    SCRIPT_HOT_INLINE BoxRef block(const Node& n);
    static const Node* soleReturn(const Node& block);
    SCRIPT_HOT_INLINE BoxRef returned(const Node& ret);
    BoxRef statement(const Node& n);
    // A block of one statement runs it without a visit of its own.
    BoxRef body(const Node& block)
    {
        if (block.kind != NodeKind::Block)
            return eval(block);
        if (block.kids.size() == 1)
            return statement(*block.kids[0]);
        return evalBlock(block);
    }
    BoxRef evalIf(const Node& n);
    const Node* branch(const Node& n);
    BoxRef evalWhile(const Node& n);
    BoxRef evalFor(const Node& n);
    BoxRef evalForRange(const Node& n);
    BoxRef evalSwitch(const Node& n);
    BoxRef evalTry(const Node& n);
    BoxRef evalReturn(const Node& n);
    BoxRef evalBreak(const Node& n);
    BoxRef evalContinue(const Node& n);

    bool condition(const Node& n);
    // A variable or a literal operand without the general dispatch.
    SCRIPT_HOT_INLINE BoxRef operand(const Node& n)
    {
        if (n.kind == NodeKind::Local) {
            const BoxRef& b = slot(n.slot);
            if (b)
                return b;
        } else if (n.kind == NodeKind::Literal) {
            return n.constant;
        }
        return evalOperand(n);
    }
    // The box of a variable or a literal, borrowed without a count: only for
    // operands read before anything else can run.
    SCRIPT_HOT_INLINE const Box* simple(const Node& n)
    {
        if (n.kind == NodeKind::Local)
            return slot(n.slot).get();
        if (n.kind == NodeKind::Literal)
            return n.constant.get();
        return nullptr;
    }
    // Gives f the values of a binary node's operands; variables and
    // literals on both sides are read without reference counts.
    SCRIPT_HOT_INLINE bool simpleOperands(const Node& n, const Box*& x, const Box*& y)
    {
        x = simple(*n.kids[0]);
        y = x ? simple(*n.kids[1]) : nullptr;
        return y != nullptr;
    }
    // The int variable of a node the parser marked as a variable and an int
    // literal, or null.
    SCRIPT_HOT_INLINE const Box* variableAndInt(const Node& n)
    {
        if (n.slot < 0)
            return nullptr;
        const Box* x = slot(n.slot).get();
        return x && x->v.type == Type::Int ? x : nullptr;
    }
    template <class F>
    SCRIPT_HOT_INLINE auto operands(const Node& n, F&& f)
    {
        if (const Box* variable = variableAndInt(n))
            return f(variable->v, Value::signedOf(Type::Int, n.number));
        const Box* x = nullptr;
        const Box* y = nullptr;
        if (simpleOperands(n, x, y))
            return f(x->v, y->v);
        BoxRef a = operand(*n.kids[0]);
        BoxRef b = operand(*n.kids[1]);
        return f(a->v, b->v);
    }
    // Two ints, the common operands, without a call; the rest out of line.
    SCRIPT_HOT_INLINE BoxRef binary(BinOp op, const Value& x, const Value& y)
    {
        if (x.type == Type::Int && y.type == Type::Int) {
            auto ux = static_cast<uint32_t>(x.i), uy = static_cast<uint32_t>(y.i);
            // The commonest two first: a compare each, not the table's jump.
            if (op == BinOp::Add)
                return intResult(static_cast<int32_t>(ux + uy));
            if (op == BinOp::Sub)
                return intResult(static_cast<int32_t>(ux - uy));
            switch (op) {
            case BinOp::Less:
                return boolean(x.i < y.i);
            case BinOp::LessEq:
                return boolean(x.i <= y.i);
            case BinOp::Greater:
                return boolean(x.i > y.i);
            case BinOp::GreaterEq:
                return boolean(x.i >= y.i);
            case BinOp::Equal:
                return boolean(x.i == y.i);
            case BinOp::NotEqual:
                return boolean(x.i != y.i);
            default:
                break;
            }
        }
        return binaryOther(op, x, y);
    }
    BoxRef binaryOther(BinOp op, const Value& x, const Value& y);
    SCRIPT_HOT_INLINE bool compare(BinOp op, const Value& x, const Value& y)
    {
        if (x.type == Type::Int && y.type == Type::Int) {
            int64_t a = x.i, b = y.i;
            if (op == BinOp::Less)
                return a < b;
            switch (op) {
            case BinOp::LessEq:
                return a <= b;
            case BinOp::Greater:
                return a > b;
            case BinOp::GreaterEq:
                return a >= b;
            case BinOp::Equal:
                return a == b;
            default:
                return a != b;
            }
        }
        if (isIntegral(x.type) && isIntegral(y.type))
            return compareIntegers(op, x, y);
        return Arithmetic::compare(op, x, y);
    }
    static bool compareIntegers(BinOp op, const Value& x, const Value& y);
    BoxRef integerResult(Type t, uint64_t bits);
    bool loopBody(const Node& body);
    BoxRef lookup(int32_t symbol);
    BoxRef& slot(int32_t index) { return frame_[index]; }
    // Makes the slots below top usable. The stack's storage is reserved once
    // and never moves, so that arguments can be passed as pointers into it,
    // and the frame and the top can be pointers.
    void reserveSlots(BoxRef* top)
    {
        if (top > stackEnd_)
            growStack(top);
    }
    void growStack(BoxRef* top);
    BoxRef indexInto(const BoxRef& container, const Value& index, bool forWrite);
    SCRIPT_HOT_INLINE const Callable* remembered(const Node& n) const
    {
        return n.cache.bindings == bindings_ ? n.cache.direct : nullptr;
    }
    static const Callable* direct(const FunctionObj& fn, size_t count);
    void remember(const Node& call, const Callable& c) const;
    void rebound();
    BoxRef dispatch(FunctionObj& fn, BoxRef* args, size_t count, CallCache* cache = nullptr);
    const Callable* select(FunctionObj& fn, BoxRef* args, size_t count, uint8_t& convert);
    BoxRef invokeConverted(const Callable& c, BoxRef* args, size_t count, uint8_t convert);
    BoxRef invoke(const Callable& c, BoxRef* args);
    BoxRef invokeScript(const Callable& c, BoxRef* args);
    SCRIPT_HOT_INLINE BoxRef enter(const Callable& c, Arguments& args);
    BoxRef leftBody();
    BoxRef invokeHost(const Callable& c, BoxRef* args);
    std::shared_ptr<Callable> makeFunction(const Node& n);
    Value caught(const ScriptError& e) const;
    bool catches(const Node& clause, const Value& error) const;
    std::string parameterList(const Box* const* args, size_t count) const;
    std::string parameterList(BoxRef* args, size_t count) const;
    BoxRef boolean(bool b) const { return b ? true_ : false_; }
    // Operator results are constants, so small ints can share boxes.
    static constexpr int32_t kSmallIntMin = -256;
    static constexpr int32_t kSmallIntMax = 4096;
    SCRIPT_HOT_INLINE BoxRef intResult(int32_t v)
    {
        if (v < kSmallIntMin || v >= kSmallIntMax)
            return temp(Value::signedOf(Type::Int, v));
        BoxRef& shared = smallInts_[static_cast<size_t>(v - kSmallIntMin)];
        if (!shared)
            shared = temp(Value::signedOf(Type::Int, v));
        return shared;
    }
    template <class F>
    BoxRef guarded(F&& body);
    std::shared_ptr<Program> parse(const std::string& text, const std::string& fileName);
    BoxRef runProgram(const std::shared_ptr<Program>& program);
    template <class F>
    BoxRef atCall(const Node& n, F&& call);
    ScriptError uncaught(const Value& thrown);
    static void stampPosition(ScriptThrow& t, const Node& n);
    // Every pass through a subtree (a call's body, a loop's condition and
    // body) counts its nodes against the budget before it runs.
    SCRIPT_HOT_INLINE void spend(uint32_t nodes)
    {
        steps_ += nodes;
        if (steps_ > limits_.maxSteps)
            stepLimit();
    }
    [[noreturn]] static void stepLimit();
    void spendUnwinding(uintptr_t caughtAt, uintptr_t thrownAt);
    static constexpr uint64_t kStepsPerThrow = 2000;
    static constexpr uintptr_t kUnwoundBytesPerStep = 1;
    SCRIPT_HOT_INLINE void checkStack() const
    {
        if (stackBase_ - stackHere() > limits_.maxStackBytes)
            stackLimit();
    }
    SCRIPT_HOT_INLINE static uintptr_t stackHere() { return stackPointer(); }
    [[noreturn]] static void stackLimit();
    [[noreturn]] static void depthLimit();

    // First, so that it goes last: the values below give their bytes back.
    struct MemoryOwner {
        Memory* meter;
        ~MemoryOwner() { Memory::release(meter); }
    } memory_;
    Limits limits_;
    std::ostream* output_;
    Interner names_;
    TypeRegistry types_;
    std::vector<BoxRef> globals_;
    std::vector<Ref<FunctionObj>> functions_;
    // What globals_ and functions_ hold now, unique among all engines: call
    // sites remember their function for one of these.
    uint64_t bindings_ = 0;
    std::vector<BoxRef> stack_;
    BoxRef* stackEnd_ = nullptr; // of the usable slots, read on every call
    BoxRef* frame_ = nullptr;    // the running call's first slot
    BoxRef* top_ = nullptr;      // past the last slot in use; all above are empty
    Flow flow_ = Flow::Normal;
    BoxRef returnValue_;
    uint64_t steps_ = 0;
    uint32_t callDepth_ = 0;
    uint32_t entries_ = 0;
    uintptr_t stackBase_ = 0;
    const std::shared_ptr<const Program>* program_ = nullptr;
    BoxRef void_;
    BoxRef true_;
    BoxRef false_;
    std::vector<BoxRef> smallInts_;
    // Closures, whose captures may hold themselves: released with the engine.
    std::vector<std::weak_ptr<Callable>> closures_;
    size_t closuresPruneAt_ = 64;
};

} // namespace script
