/*
 * Evaluates a script as a tree of nodes: eval counts a step, picks the handler from a table by
 * node kind and gets a box back. Handlers share their state through the members: locals in a
 * window of stack_ that starts at base_, a pending jump in flow_, and the budget in steps_. The
 * host adds functions and globals and enters through run, callByName or callValue. Budget checks
 * sit in the inline helpers, so code that evaluates nodes or copies values should go through
 * these.
 */
#pragma once
// Walks the parsed tree. Each function call gets a frame of slots on one
// stack; globals and functions are tables indexed by symbol. Control flow
// (return, break, continue) is a flag checked after each statement, so that
// leaving a function costs no C++ exception.

#include "admin/script/Limits.h"
#include "admin/script/ScriptError.h"
#include "admin/script/eval/Callable.h"
#include "admin/script/eval/TypeRegistry.h"
#include "admin/script/parse/Interner.h"
#include "admin/script/value/Values.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace script {

class Evaluator {
public:
    explicit Evaluator(Limits limits);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    BoxRef run(const std::shared_ptr<Program>& program);
    BoxRef callByName(const std::string& name, std::vector<BoxRef>& args);
    BoxRef callValue(const Value& function, BoxRef* args, size_t count);

    Interner& names() { return names_; }
    TypeRegistry& types() { return types_; }
    // Returned by reference and read afresh at each check, so a changed maxSteps applies from the
    // next step on.
    Limits& limits() { return limits_; }
    // Where print and puts write; standard output unless the host says.
    std::ostream& output() { return *output_; }
    // Only the address is kept: the stream must outlive the evaluator or be replaced before it
    // goes.
    void setOutput(std::ostream& out) { output_ = &out; }
    void addFunction(const std::string& name, std::shared_ptr<Callable> fn);
    void setGlobal(const std::string& name, BoxRef box);
    BoxRef* findGlobal(int32_t symbol);
    FunctionObj* findFunctions(int32_t symbol);

    // Helpers the library functions use.
    std::string toString(const Value& v) const { return Values::toString(v, types_); }
    std::string typeName(const Value& v) const;
    void checkStringSize(size_t size) const;
    void checkContainerSize(size_t size) const;
    // Copies and new text cost steps by their size, so that the budget also
    // bounds how much a script allocates.
    void charge(size_t bytes) {
        // Whole units of 16 bytes count and the rest is dropped: 15 bytes cost nothing, 16 cost
        // one step and 1000 cost 62. The steps go to the same counter that step() uses.
        steps_ += bytes / kBytesPerStep;
        if (steps_ > limits_.maxSteps)
            stepLimit();
    }
    Value copyOf(const Value& v) {
        // Charged before the copy is made; since stepLimit does not return, a copy beyond the
        // budget is never allocated.
        charge(Values::footprint(v));
        return Values::deepCopy(v);
    }
    static constexpr size_t kBytesPerStep = 16;
    [[noreturn]] static void fail(const std::string& reason);
    // A call that its one function refused, naming the argument types.
    [[noreturn]] void failCalling(const std::string& name, const Box* const* args, size_t count) const;
    [[noreturn]] static void throwHost(const std::string& className, const std::string& what);
    Value makeError(const std::string& className, const std::string& what, const std::string& reason) const;
    bool isErrorClass(const std::string& className, const std::string& wanted) const;
    void assign(Box& target, const BoxRef& source);

private:
    enum class Flow : uint8_t { Normal, Return, Break, Continue };
    using Handler = BoxRef (Evaluator::*)(const Node&);
    // Indexed directly by the numeric value of NodeKind, without a range check. Its entries must
    // follow the order of that enum, and a new kind needs its handler at the matching place.
    static const Handler kHandlers[];
    class Entry;
    class Frame;

    BoxRef eval(const Node& n) {
        // Counted before the handler runs, so that even a loop with an empty body uses up the
        // budget as long as its nodes are evaluated.
        step();
        return (this->*kHandlers[static_cast<size_t>(n.kind)])(n);
    }
    BoxRef evalLiteral(const Node& n);
    BoxRef evalInterpolation(const Node& n);
    BoxRef evalLocal(const Node& n);
    BoxRef evalName(const Node& n);
    BoxRef evalVarDecl(const Node& n);
    BoxRef evalGlobalDecl(const Node& n);
    BoxRef evalAssign(const Node& n);
    BoxRef evalCompoundAssign(const Node& n);
    BoxRef evalRefAssign(const Node& n);
    BoxRef evalBinary(const Node& n);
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
    BoxRef evalIf(const Node& n);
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
    BoxRef operand(const Node& n) {
        // Each path costs exactly one step: the shortcuts call step themselves, and an empty local
        // slot or another kind of node falls through to eval, which does so. The box is returned
        // by value, so it stays alive even if the slot is overwritten while the other operand is
        // evaluated.
        if (n.kind == NodeKind::Local) {
            const BoxRef& b = slot(n.slot);
            if (b) {
                step();
                return b;
            }
        } else if (n.kind == NodeKind::Literal) {
            step();
            return n.constant;
        }
        return eval(n);
    }
    bool loopBody(const Node& body);
    BoxRef lookup(int32_t symbol);
    // Turns a frame's slot number into a place on the shared stack: with base_ at 10, slot 2 is
    // stack_[12]. The reference becomes invalid if the vector grows, so do not hold it across an
    // evaluation that may call a function.
    BoxRef& slot(int32_t index) { return stack_[base_ + static_cast<size_t>(index)]; }
    BoxRef indexInto(const BoxRef& container, const Value& index, bool forWrite);
    BoxRef dispatch(FunctionObj& fn, BoxRef* args, size_t count, CallCache* cache = nullptr);
    // Reports through convert what invokeConverted needs to know about the arguments, so the two
    // have to agree on its meaning.
    const Callable* select(FunctionObj& fn, BoxRef* args, size_t count, uint8_t& convert);
    BoxRef invokeConverted(const Callable& c, BoxRef* args, size_t count, uint8_t convert);
    BoxRef invoke(const Callable& c, BoxRef* args);
    BoxRef invokeScript(const Callable& c, BoxRef* args);
    BoxRef invokeHost(const Callable& c, BoxRef* args);
    std::shared_ptr<Callable> makeFunction(const Node& n);
    Value caught(const ScriptError& e) const;
    bool catches(const Node& clause, const Value& error) const;
    std::string parameterList(const Box* const* args, size_t count) const;
    std::string parameterList(BoxRef* args, size_t count) const;
    // Hands out the same two boxes every time; writing into such a result would change it for all
    // its holders.
    BoxRef boolean(bool b) const { return b ? true_ : false_; }
    // Operator results are constants, so small ints can share boxes.
    static constexpr int32_t kSmallIntMin = -256;
    // Exclusive, as the test in intResult shows: 4095 is still shared, 4096 gets a box of its own.
    static constexpr int32_t kSmallIntMax = 4096;
    BoxRef intResult(int32_t v) {
        if (v < kSmallIntMin || v >= kSmallIntMax)
            return temp(Value::signedOf(Type::Int, v));
        // The offset moves the lowest value to index 0: -256 is at 0, 0 at 256 and 4095 at 4351.
        // smallInts_ therefore needs 4352 entries before the first call. A box is made when its
        // value first occurs and reused afterwards.
        BoxRef& shared = smallInts_[static_cast<size_t>(v - kSmallIntMin)];
        if (!shared)
            shared = temp(Value::signedOf(Type::Int, v));
        return shared;
    }
    template <class F>
    BoxRef guarded(F&& body);
    // Every node evaluated counts against the budget.
    void step() {
        // The limit itself is still allowed: with maxSteps at 1000 the thousandth step passes and
        // the next one stops the script.
        if (++steps_ > limits_.maxSteps)
            stepLimit();
    }
    [[noreturn]] static void stepLimit();
    void checkStack() const;

    Limits limits_;
    std::ostream* output_;
    Interner names_;
    TypeRegistry types_;
    std::vector<BoxRef> globals_;
    std::vector<Ref<FunctionObj>> functions_;
    std::vector<BoxRef> stack_;
    size_t base_ = 0;
    size_t top_ = 0;
    Flow flow_ = Flow::Normal;
    BoxRef returnValue_;
    uint64_t steps_ = 0;
    uint32_t callDepth_ = 0;
    uint32_t entries_ = 0;
    uintptr_t stackBase_ = 0;
    // Points at a shared_ptr owned elsewhere and adds no reference, so that owner must stay in
    // place while this is set.
    const std::shared_ptr<const Program>* program_ = nullptr;
    BoxRef void_;
    BoxRef true_;
    BoxRef false_;
    std::vector<BoxRef> smallInts_;
    // Closures, whose captures may hold themselves: released with the engine.
    std::vector<std::weak_ptr<Callable>> closures_;
    size_t closuresPruneAt_ = 64;
};

}  // namespace script
