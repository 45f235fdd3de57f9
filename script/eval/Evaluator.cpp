/*
 * Runs a parsed program by walking its tree: the handler for a node's kind evaluates the kids and
 * returns a counted box. Variables sit in one array of slots, cut into a frame for each call.
 * Return, break and continue are no exceptions but a flag, flow_, tested after each statement;
 * errors are C++ exceptions that pick up a position on the way up. Evaluations and calls from the
 * host enter through guarded, which starts the budgets and turns what escapes into a ScriptError.
 * Calls that need a choice of overload pass through dispatch, select and invokeConverted.
 */
#include "script/eval/Evaluator.h"

#include "script/ScriptError.h"
#include "script/eval/Arithmetic.h"
#include "script/eval/ScriptThrow.h"
#include "script/parse/Parser.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace script {

namespace {

struct ErrorClass {
    const char* name;
    const char* parent;
};

// isErrorClass climbs this table from name to parent. "exception" has no row of its own, which is
// where the climb ends.
constexpr ErrorClass kErrorClasses[] = {
    {"eval_error", "runtime_error"},     {"runtime_error", "exception"},       {"range_error", "runtime_error"},
    {"overflow_error", "runtime_error"}, {"underflow_error", "runtime_error"}, {"logic_error", "exception"},
    {"out_of_range", "logic_error"},     {"invalid_argument", "logic_error"},  {"length_error", "logic_error"},
    {"domain_error", "logic_error"},     {"bad_alloc", "exception"},
};

// A dynamic_cast of a pointer gives null instead of throwing, and it accepts derived classes, so a
// host's own subclass of std::runtime_error is matched as runtime_error.
template <class E>
bool isA(const std::exception& e)
{
    return dynamic_cast<const E*>(&e) != nullptr;
}

struct HostErrorClass {
    const char* name;
    bool (*matches)(const std::exception&);
};

// Most derived first: the first match names the exception's class.
constexpr HostErrorClass kHostErrorClasses[] = {
    {"out_of_range", isA<std::out_of_range>},     {"invalid_argument", isA<std::invalid_argument>},
    {"length_error", isA<std::length_error>},     {"domain_error", isA<std::domain_error>},
    {"logic_error", isA<std::logic_error>},       {"range_error", isA<std::range_error>},
    {"overflow_error", isA<std::overflow_error>}, {"underflow_error", isA<std::underflow_error>},
    {"runtime_error", isA<std::runtime_error>},   {"bad_alloc", isA<std::bad_alloc>},
};

const char* hostErrorClass(const std::exception& e)
{
    for (const auto& c : kHostErrorClasses)
        if (c.matches(e))
            return c.name;
    return "exception";
}

// A function whose parameters are not numbers: its one overload refusing the
// arguments is a failed call, not a failed choice among conversions.
bool takesNumbers(const Callable& c)
{
    // The bound on the type id comes first because a host type's id is no Type and must not be
    // cast to one.
    for (const ParamType& p : c.params)
        if (!p.any && p.type < kFirstHostType && isNumeric(static_cast<Type>(p.type)))
            return true;
    return false;
}

// Shared by all evaluators in the process, so no two of them are ever given the same number: what
// one remembers in a call site does not pass for another's. Counting starts at 1, so 0 is not
// handed out.
std::atomic<uint64_t> nextBindings{1};

// Names and mutability of parameters do not count: two untyped parameters are the same, and so are
// two of one type. evalDef uses this to refuse a second definition that no call could tell from
// the first.
bool sameParams(const Callable& a, const Callable& b)
{
    if (a.arity() != b.arity())
        return false;
    for (size_t i = 0; i < a.arity(); ++i) {
        const ParamType& x = a.params[i];
        const ParamType& y = b.params[i];
        if (x.any != y.any || (!x.any && x.type != y.type))
            return false;
    }
    return true;
}

} // namespace

// Indexed by NodeKind, so the rows must stand in its order; the constructor's assert checks just
// the count. A handler listed twice serves two kinds, as evalIncrement does for ++ and --, and
// tells them apart by the node where it matters.
const Evaluator::Handler Evaluator::kHandlers[] = {
    &Evaluator::handle<&Evaluator::evalLiteral>,    &Evaluator::handle<&Evaluator::evalInterpolation>,
    &Evaluator::handle<&Evaluator::evalLocal>,      &Evaluator::handle<&Evaluator::evalName>,
    &Evaluator::handle<&Evaluator::evalVarDecl>,    &Evaluator::handle<&Evaluator::evalVarDecl>,
    &Evaluator::handle<&Evaluator::evalGlobalDecl>, &Evaluator::handle<&Evaluator::evalGlobalDecl>,
    &Evaluator::handle<&Evaluator::evalAssign>,     &Evaluator::handle<&Evaluator::evalCompoundAssign>,
    &Evaluator::handle<&Evaluator::evalRefAssign>,  &Evaluator::handle<&Evaluator::evalBinary>,
    &Evaluator::handle<&Evaluator::evalAnd>,        &Evaluator::handle<&Evaluator::evalOr>,
    &Evaluator::handle<&Evaluator::evalTernary>,    &Evaluator::handle<&Evaluator::evalUnary>,
    &Evaluator::handle<&Evaluator::evalIncrement>,  &Evaluator::handle<&Evaluator::evalIncrement>,
    &Evaluator::handle<&Evaluator::evalCall>,       &Evaluator::handle<&Evaluator::evalMethodCall>,
    &Evaluator::handle<&Evaluator::evalIndex>,      &Evaluator::handle<&Evaluator::evalVectorLiteral>,
    &Evaluator::handle<&Evaluator::evalMapLiteral>, &Evaluator::handle<&Evaluator::evalRangeLiteral>,
    &Evaluator::handle<&Evaluator::evalLambda>,     &Evaluator::handle<&Evaluator::evalDef>,
    &Evaluator::handle<&Evaluator::evalBlock>,      &Evaluator::handle<&Evaluator::evalIf>,
    &Evaluator::handle<&Evaluator::evalWhile>,      &Evaluator::handle<&Evaluator::evalFor>,
    &Evaluator::handle<&Evaluator::evalForRange>,   &Evaluator::handle<&Evaluator::evalSwitch>,
    &Evaluator::handle<&Evaluator::evalTry>,        &Evaluator::handle<&Evaluator::evalReturn>,
    &Evaluator::handle<&Evaluator::evalBreak>,      &Evaluator::handle<&Evaluator::evalContinue>,
};

// The outermost entry into the engine (an evaluation or a host's call) starts
// the step budget and marks where the stack began.
class Evaluator::Entry {
public:
    // A nested entry, made while a host function runs, finds entries_ above 0 and goes on with the
    // steps and stack base of the outer one. Otherwise a script could renew its budget by calling
    // back through the host.
    explicit Entry(Evaluator& ev) : ev_(ev), memory_(ev.memory_.meter)
    {
        if (ev_.entries_++ == 0) {
            ev_.memory_.meter->setLimit(ev_.limits_.maxMemoryBytes);
            ev_.stackBase_ = stackHere();
            ev_.steps_ = 0;
            ev_.memory_.meter->setWork(&ev_.steps_, ev_.limits_.maxSteps);
        }
    }
    // An exception may have left flow_ set, so the outermost entry clears it for the next
    // evaluation.
    ~Entry()
    {
        if (--ev_.entries_ == 0) {
            ev_.flow_ = Flow::Normal;
            ev_.memory_.meter->setWork(nullptr, 0);
        }
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    Evaluator& ev_;
    Memory::Scope memory_;
};

// The slots of one function call (or a program's top level), from base on,
// released on every way out. A call's frame starts where its caller put the
// arguments, so that they are its parameters without a copy.
class Evaluator::Frame {
public:
    // reserveSlots can throw, so it runs before any member of the evaluator changes: a constructor
    // that throws has no destructor to restore them. program is kept as a pointer to the caller's
    // shared_ptr, which must outlive the frame.
    Frame(Evaluator& ev, BoxRef* base, uint32_t slots, const std::shared_ptr<const Program>* program)
        : ev_(ev), savedFrame_(ev.frame_), base_(base), savedProgram_(ev.program_)
    {
        BoxRef* top = base_ + slots;
        ev_.reserveSlots(top);
        ev_.top_ = std::max(top, ev_.top_);
        ev_.frame_ = base_;
        ev_.program_ = program;
    }
    // Clears up to the current top, not just the frame's own slots, and so keeps the rule that
    // slots above the top are empty. Arguments::set depends on it.
    ~Frame()
    {
        for (BoxRef* p = base_; p < ev_.top_; ++p)
            p->reset();
        ev_.top_ = base_;
        ev_.frame_ = savedFrame_;
        ev_.program_ = savedProgram_;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    Evaluator& ev_;
    BoxRef* savedFrame_;
    BoxRef* base_;
    const std::shared_ptr<const Program>* savedProgram_;
};

// The arguments of a call, evaluated one by one into the slots above the
// top: each one is there, and counted in the top, before the next is
// evaluated. Cleared on every way out.
class Evaluator::Arguments {
public:
    // The base is the top as it is now. Each set raises the top past its argument, so a call
    // inside the next argument puts its own arguments and frame above those already there.
    Arguments(Evaluator& ev, size_t count) : ev_(ev), base_(ev.top_), count_(count) { ev_.reserveSlots(base_ + count); }
    // Also right when an argument throws halfway: the slots not reached yet are empty, and
    // resetting them does nothing.
    ~Arguments()
    {
        for (size_t i = 0; i < count_; ++i)
            base_[i].reset();
        ev_.top_ = base_;
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // Slots above the top are empty: the swap leaves nothing to release.
    void set(size_t i, BoxRef b)
    {
        base_[i].swap(b);
        ev_.top_ = base_ + i + 1;
    }
    BoxRef* data() const { return base_; }
    // The callee's frame, which starts at base, clears them from then on.
    void handOver() { count_ = 0; }

private:
    Evaluator& ev_;
    BoxRef* base_;
    size_t count_;
};

Evaluator::Evaluator(Limits limits)
    : memory_{new Memory(limits.maxMemoryBytes)}, limits_(limits), output_(&std::cout), void_(temp(Value::voidValue())),
      true_(temp(Value::boolean(true))), false_(temp(Value::boolean(false)))
{
    // kHandlers is read by a node's kind without a bounds check worth relying on, so a new
    // NodeKind needs its row there.
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == static_cast<size_t>(NodeKind::Count));
    // Reserved address space: the pages are touched only as frames reach them.
    stack_.reserve(limits_.maxFrameSlots);
    // Starts small; growStack enlarges the part in use later, within what was just reserved.
    stack_.resize(std::min<size_t>(1024, limits_.maxFrameSlots));
    stackEnd_ = stack_.data() + stack_.size();
    frame_ = top_ = stack_.data();
    smallInts_.resize(static_cast<size_t>(kSmallIntMax - kSmallIntMin));
    rebound();
}

Evaluator::~Evaluator()
{
    // Captures may hold the closure that holds them; cut those rings.
    for (auto& weak : closures_) {
        // The captures move into a local first: letting go of them may free other closures or
        // functions, and that must not happen while the closure's own vector is being emptied. The
        // locked pointer keeps the Callable alive until then.
        if (auto c = weak.lock()) {
            std::vector<BoxRef> released;
            released.swap(c->captures);
        }
    }
    globals_.clear();
    functions_.clear();
}

// ---- errors and helpers

void Evaluator::fail(const std::string& reason)
{
    throw ScriptError(ScriptError::Kind::Eval, reason);
}

// An error as a host function would raise it: a script can catch it by class, and fromHost makes
// uncaught report it to the host as Kind::Host.
void Evaluator::throwHost(const std::string& className, const std::string& what)
{
    auto e = make<ErrorObj>();
    e->className = className;
    e->what = what;
    e->reason = what;
    e->fromHost = true;
    throw ScriptThrow{Value::object(Type::Error, e)};
}

Value Evaluator::makeError(const std::string& className, const std::string& what, const std::string& reason) const
{
    auto e = make<ErrorObj>();
    e->className = className;
    e->what = what;
    e->reason = reason;
    return Value::object(Type::Error, e);
}

// Climbs from the thrown class to its parents until one is the wanted class: out_of_range is
// caught as logic_error and as exception. A class without a row in the table matches its own name
// alone. The count of 16 bounds the climb should the table ever form a ring.
bool Evaluator::isErrorClass(const std::string& className, const std::string& wanted) const
{
    std::string c = className;
    for (size_t guard = 0; guard < 16; ++guard) {
        if (c == wanted)
            return true;
        const char* parent = nullptr;
        for (const auto& e : kErrorClasses)
            if (c == e.name)
                parent = e.parent;
        if (!parent)
            return false;
        c = parent;
    }
    return false;
}

std::string Evaluator::toString(const Value& v)
{
    std::string out = Values::toString(v, types_, 0, limits_.maxStringBytes);
    // A number's text is a few bytes: the call's own step covers it.
    if (isHeap(v.type))
        chargeText(v, out.size());
    return out;
}

std::string Evaluator::typeName(const Value& v) const
{
    if (v.type == Type::Error)
        return v.as<ErrorObj>()->className;
    return types_.name(Values::typeOf(v));
}

// This limit and the one on containers raise fatal errors, which evalTry passes on, so a script
// cannot catch one and carry on. Callers check before they grow the value.
void Evaluator::checkStringSize(size_t size) const
{
    if (size > limits_.maxStringBytes)
        throw ScriptError::fatal("String size limit exceeded");
}

void Evaluator::checkContainerSize(size_t size) const
{
    if (size > limits_.maxContainerSize)
        throw ScriptError::fatal("Container size limit exceeded");
}

// What a script's catch sees of an engine error. The bare reason is kept beside the full text
// because uncaught builds a new ScriptError from it if the script throws the value again.
Value Evaluator::caught(const ScriptError& e) const
{
    return makeError("eval_error", e.what(), e.reason());
}

std::string Evaluator::parameterList(const Box* const* args, size_t count) const
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? ", " : "") + std::string(args[i]->constant ? "const " : "") + typeName(args[i]->v);
    return out;
}

std::string Evaluator::parameterList(BoxRef* args, size_t count) const
{
    std::vector<const Box*> boxes;
    for (size_t i = 0; i < count; ++i)
        boxes.push_back(args[i].get());
    return parameterList(boxes.data(), count);
}

void Evaluator::failCalling(const std::string& name, const Box* const* args, size_t count) const
{
    ScriptError e(ScriptError::Kind::Eval, "Error calling function '" + name + "'");
    e.setParameters(parameterList(args, count));
    throw e;
}

// An exception costs the search for its handler and the clean-up of every
// frame it leaves, each block rethrowing it once on the way: about what a
// few thousand nodes cost, and more the deeper it was thrown.
void Evaluator::spendUnwinding(uintptr_t caughtAt, uintptr_t thrownAt)
{
    // The stack grows downwards, so the deeper throw has the lower address: caught at 9000 and
    // thrown at 1000, 8000 bytes were unwound. The test keeps the unsigned difference from
    // wrapping.
    uintptr_t unwound = caughtAt > thrownAt ? caughtAt - thrownAt : 0;
    spend(kStepsPerThrow + unwound / kUnwoundBytesPerStep);
}

void Evaluator::stepLimit()
{
    throw ScriptError::stepLimit();
}

// Checked on each script call: within one body the parser bounds the depth.
void Evaluator::growStack(BoxRef* top)
{
    // At least doubles the part in use: with 1024 slots and 1030 wanted it becomes 2048, or the
    // capacity if that is less. It must never pass the capacity, because a reallocation would move
    // the array and leave frame_, top_ and the base pointers of frames and arguments dangling.
    auto wanted = static_cast<size_t>(top - stack_.data());
    if (wanted > stack_.capacity())
        throw ScriptError::fatal("Frame limit exceeded: the script's calls hold too many variables");
    stack_.resize(std::min(stack_.capacity(), std::max(wanted, stack_.size() * 2)));
    stackEnd_ = stack_.data() + stack_.size();
}

void Evaluator::stackLimit()
{
    throw ScriptError::fatal("Stack limit exceeded: the script nests too deeply");
}

void Evaluator::depthLimit()
{
    throw ScriptError::fatal("Call depth limit exceeded: the script recurses too deeply");
}

// ---- entries from the host

// Whatever leaves reaches the host as a ScriptError, also from an entry
// made while the script waits in a host function (a reply delivered during
// a prompt): the host knows no other kind.
template <class F>
BoxRef Evaluator::guarded(F&& body)
{
    Entry entry(*this);
    try {
        return body();
    } catch (ScriptThrow& t) {
        // A nested entry needs this: Entry clears the flag only when the outermost one ends, and
        // the script that waits in the host function goes on with it.
        flow_ = Flow::Normal;
        ScriptError e = uncaught(t.value);
        e.setPosition(static_cast<int>(t.line), static_cast<int>(t.column));
        throw e;
    } catch (const ScriptError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // The one failure of the engine's own C++ (memory) reaches the host
        // as a script error too.
        throw ScriptError::fatal("Out of memory");
    }
}

// The kind tells the host where the error came from: Eval for the engine's own errors, also when a
// script caught and threw them again, Host for those marked fromHost, and Thrown for what a script
// raised itself. A value that is no error object is reported by its text.
ScriptError Evaluator::uncaught(const Value& thrown)
{
    if (thrown.type == Type::Error) {
        auto* e = thrown.as<ErrorObj>();
        if (e->className == "eval_error")
            return ScriptError(ScriptError::Kind::Eval, e->reason);
        return ScriptError(e->fromHost ? ScriptError::Kind::Host : ScriptError::Kind::Thrown, e->what);
    }
    return ScriptError(ScriptError::Kind::Thrown, toString(thrown));
}

void Evaluator::stampPosition(ScriptThrow& t, const Node& n)
{
    if (t.line == 0) {
        t.line = n.line;
        t.column = n.column;
    }
}

// A library function's failure is reported where it was called.
template <class F>
BoxRef Evaluator::atCall(const Node& n, F&& call)
{
    try {
        return call();
    } catch (ScriptThrow& t) {
        stampPosition(t, n);
        throw;
    } catch (ScriptError& e) {
        if (!e.hasPosition())
            e.setPosition(static_cast<int>(n.line), static_cast<int>(n.column));
        throw;
    }
}

// Parsing happens inside guarded as well, because parse measures against the step count and stack
// base that Entry sets.
BoxRef Evaluator::evalText(const std::string& text, const std::string& fileName)
{
    return guarded([&] { return runProgram(parse(text, fileName)); });
}

std::shared_ptr<Program> Evaluator::parse(const std::string& text, const std::string& fileName)
{
    if (text.size() > limits_.maxScriptBytes)
        throw ScriptError::fatal("Script size limit exceeded: the script is " + std::to_string(text.size()) +
                                 " bytes, at most " + std::to_string(limits_.maxScriptBytes) + " are run");
    Parser::Budget budget;
    budget.maxNesting = limits_.maxNesting;
    // The parser gets what is left of the stack, not the whole limit: with 1000000 bytes allowed
    // and 200000 in use, 800000. Taking the smaller value before subtracting stops at 0 instead of
    // wrapping. The memory budget below is worked out in the same way.
    budget.maxStackBytes = limits_.maxStackBytes - std::min(limits_.maxStackBytes, stackBase_ - stackHere());
    size_t used = memory_.meter->used();
    budget.maxBytes = limits_.maxMemoryBytes - std::min(limits_.maxMemoryBytes, used);
    // The parser is handed the evaluator's own counter, so parsing and running draw on one step
    // budget.
    budget.steps = &steps_;
    budget.maxSteps = limits_.maxSteps;
    return Parser(names_, budget).parse(text, fileName);
}

BoxRef Evaluator::runProgram(const std::shared_ptr<Program>& program)
{
    // Declared before the frame so that it is destroyed after it: the frame keeps its address in
    // program_, and makeFunction copies the pointer from there so that functions keep the tree
    // alive once the program has ended.
    std::shared_ptr<const Program> keep = program;
    Frame frame(*this, top_, program->top.slotCount, &keep);
    // The whole tree is paid for once at the start. Loops and calls pay again for their bodies
    // each time they run them.
    spend(program->root->size);
    BoxRef r = eval(*program->root);
    if (flow_ == Flow::Break || flow_ == Flow::Continue)
        fail("break or continue outside of a loop");
    // A return at the top level ends the program and gives its value.
    if (flow_ == Flow::Return)
        r = std::move(returnValue_);
    flow_ = Flow::Normal;
    return r;
}

BoxRef Evaluator::callByName(const std::string& name, std::vector<BoxRef>& args)
{
    return guarded([&] {
        // find does not add the name: one the engine has not met gives a negative symbol, and so
        // neither a global nor a function. A global that holds a function is preferred to a
        // function defined under the same name.
        int32_t symbol = names_.find(name);
        BoxRef* global = symbol >= 0 ? findGlobal(symbol) : nullptr;
        if (global && *global && (*global)->v.type == Type::Function)
            return callValue((*global)->v, args.data(), args.size());
        FunctionObj* fn = symbol >= 0 ? findFunctions(symbol) : nullptr;
        if (!fn)
            fail("Can not find object: " + name);
        // The call may change the table's contents, so a reference of its own holds the function
        // until it returns.
        Ref<FunctionObj> keep(fn);
        return dispatch(*fn, args.data(), args.size());
    });
}

BoxRef Evaluator::callValue(const Value& function, BoxRef* args, size_t count)
{
    if (function.type != Type::Function)
        fail("'" + typeName(function) + "' is not a function.");
    // Holds the function while it runs: its body may assign to the variable it was called through,
    // which would otherwise free it under the call.
    Ref<FunctionObj> keep(function.as<FunctionObj>());
    if (const Callable* c = direct(*keep, count))
        return invokeScript(*c, args);
    return dispatch(*keep, args, count);
}

// A name has one FunctionObj for good, and later overloads join it, so a function value taken
// earlier sees them too. rebound then makes call sites forget what they remembered, since a second
// overload ends the direct call.
void Evaluator::addFunction(const std::string& name, std::shared_ptr<Callable> fn)
{
    auto symbol = static_cast<size_t>(names_.intern(name));
    if (functions_.size() <= symbol)
        functions_.resize(symbol + 1);
    if (!functions_[symbol]) {
        functions_[symbol] = make<FunctionObj>();
        functions_[symbol]->name = name;
    }
    addOverload(*functions_[symbol], std::move(fn));
    rebound();
}

// direct is set while the function has a single overload, a script function whose parameters take
// any value: such a call needs no choice and no conversion. A second overload clears it. The raw
// pointer holds because overloads stay in the vector.
void Evaluator::addOverload(FunctionObj& f, std::shared_ptr<Callable> c)
{
    f.overloads.push_back(std::move(c));
    const Callable& only = *f.overloads[0];
    bool direct = f.overloads.size() == 1 && only.isScript() && only.untyped;
    f.direct = direct ? &only : nullptr;
    f.directArity = only.arity();
}

// Replaces the box, not the value in it: whoever shares the old box keeps it. rebound is needed
// because a new global hides a function of the same name at call sites that had settled on the
// function.
void Evaluator::setGlobal(const std::string& name, BoxRef box)
{
    auto symbol = static_cast<size_t>(names_.intern(name));
    if (globals_.size() <= symbol)
        globals_.resize(symbol + 1);
    globals_[symbol] = std::move(box);
    rebound();
}

// Takes a number no evaluator had before, so call sites that stored the old one no longer match.
// Being unique is all that counts, not the order among threads, so relaxed is enough.
void Evaluator::rebound()
{
    bindings_ = nextBindings.fetch_add(1, std::memory_order_relaxed);
}

// A call of this count runs fn's one script overload without a choice.
const Callable* Evaluator::direct(const FunctionObj& fn, size_t count)
{
    return fn.direct && fn.directArity == count ? fn.direct : nullptr;
}

// The call site keeps its function until a function or a global is added.
void Evaluator::remember(const Node& call, const Callable& c) const
{
    call.cache.bindings = bindings_;
    call.cache.direct = &c;
}

// The pointer leads into the vector, which setGlobal may enlarge: use it before anything that can
// add a global.
BoxRef* Evaluator::findGlobal(int32_t symbol)
{
    auto s = static_cast<size_t>(symbol);
    return s < globals_.size() && globals_[s] ? &globals_[s] : nullptr;
}

FunctionObj* Evaluator::findFunctions(int32_t symbol)
{
    auto s = static_cast<size_t>(symbol);
    return s < functions_.size() ? functions_[s].get() : nullptr;
}

BoxRef Evaluator::lookup(int32_t symbol)
{
    // Globals hide functions. A function's name used as a value gives a new box around the shared
    // FunctionObj.
    if (BoxRef* g = findGlobal(symbol))
        return *g;
    if (FunctionObj* fn = findFunctions(symbol))
        return temp(Value::object(Type::Function, Ref<FunctionObj>(fn)));
    fail("Can not find object: " + names_.name(symbol));
}

// ---- assignment

void Evaluator::assign(Box& target, const BoxRef& source)
{
    // Gives target the value of source and leaves them separate. A variable without a value takes
    // any type; after that it keeps the type it has, numbers being converted to it and other
    // mismatches refused. An Int assigned a Double stays an Int.
    if (target.constant)
        fail("Error, cannot assign to constant value.");
    // Settled before the copy below, which can refuse a host object that a variable holds, even
    // when it is assigned to itself.
    if (&target == source.get())
        return;
    Value& s = source->v;
    if (target.v.type != Type::Undef && target.v.type != s.type) {
        if (!isNumeric(target.v.type) || !isNumeric(s.type))
            fail("Unable to find appropriate'=' operator.");
        target.v = Values::convert(s, target.v.type);
        return;
    }
    target.v = elementCopy(*source);
}

// Both counts must be 1 for the value to be taken over: the box may be the caller's alone while
// its object is also reached through another box, which would then find it emptied. After a
// takeover the source must not be read again.
Value Evaluator::elementCopy(Box& source)
{
    // A temporary no one else sees is taken over instead of copied.
    if (isHeap(source.v.type) && source.refs == 1 && source.v.o->refs == 1)
        return std::move(source.v);
    if (source.v.type != Type::Native)
        return copyOf(source.v);
    // A host object has no copy: only a fresh result, which no variable
    // holds, is taken as it is; a held one is shared with := or by passing it.
    if (source.refs != 1)
        fail("Unable to find appropriate'=' operator.");
    return source.v;
}

// The right side is evaluated before the left in each case here. A reference declaration on the
// left shares the source's box, a plain declaration goes to declare, an index goes through
// indexInto, and anything else is evaluated to the box that assign then writes to.
BoxRef Evaluator::evalAssign(const Node& n)
{
    const Node& lhs = *n.kids[0];
    if (lhs.kind == NodeKind::RefDecl || lhs.kind == NodeKind::GlobalRefDecl) {
        BoxRef source = operand(*n.kids[1]);
        if (lhs.kind == NodeKind::GlobalRefDecl) {
            setGlobal(names_.name(lhs.symbol), source);
        } else {
            if (lhs.flag)
                fail("Variable redefined '" + names_.name(lhs.symbol) + "'");
            slot(lhs.slot) = source;
        }
        return source;
    }
    BoxRef source = operand(*n.kids[1]);
    if (lhs.kind == NodeKind::VarDecl)
        return declare(lhs, std::move(source));
    if (lhs.kind == NodeKind::Index) {
        BoxRef container = operand(*lhs.kids[0]);
        BoxRef index = operand(*lhs.kids[1]);
        if (container->v.type == Type::String) {
            if (container->constant)
                fail("Error, cannot assign to constant value.");
            // The characters of a string have no boxes to assign to. For writing, indexInto just
            // checks the index and returns the string itself, and the byte is stored below once
            // the source has proved to be a number.
            BoxRef place = indexInto(container, index->v, true);
            if (!isNumeric(source->v.type))
                fail("Unable to find appropriate'=' operator.");
            std::string& s = Values::text(container->v);
            s[Values::get<size_t>(index->v)] = Values::get<char>(source->v);
            return source;
        }
        // The element's own box comes back, so assigning to it changes the container. For a map, a
        // missing key is added first with an undefined value.
        BoxRef target = indexInto(container, index->v, true);
        assign(*target, source);
        return target;
    }
    BoxRef target = eval(lhs);
    // A call's fresh result, which nothing else holds, is a value, not a
    // place: int(5) = 5 assigns nothing anyone could read.
    if ((lhs.kind == NodeKind::Call || lhs.kind == NodeKind::MethodCall) && target->refs == 1)
        fail("Error, cannot assign to constant value.");
    assign(*target, source);
    return target;
}

// A new variable of a fresh result that no one else holds (a call's
// result, say) is that result's box: the copy into a box of its own would
// give the same value.
BoxRef Evaluator::declare(const Node& decl, BoxRef source)
{
    if (decl.flag)
        fail("Variable redefined '" + names_.name(decl.symbol) + "'");
    const Value& s = source->v;
    // The result's box can become the variable if it is not constant, nothing else holds it, and
    // its object, if any, is not shared. A host object is let through with a shared object, since
    // it has no copy anyway.
    bool fresh = !source->constant && source->refs == 1 && s.type != Type::Undef &&
        (!isHeap(s.type) || s.type == Type::Native || s.o->refs == 1);
    BoxRef& place = slot(decl.slot);
    if (fresh) {
        place = std::move(source);
        return place;
    }
    // A new box each time the statement runs. A lambda that captured the variable on an earlier
    // pass of a loop keeps the box of that pass.
    place = var(Value());
    BoxRef target = place;
    assign(*target, source);
    return target;
}

BoxRef Evaluator::evalCompoundAssign(const Node& n)
{
    BoxRef source = operand(*n.kids[1]);
    BoxRef target = operand(*n.kids[0]);
    if (target->constant)
        fail("Error, cannot assign to constant value.");
    auto op = static_cast<BinOp>(n.op);
    Value& t = target->v;
    if (op == BinOp::Add && t.type == Type::String) {
        std::string& s = Values::text(t);
        if (source->v.type == Type::String) {
            // The limit and the step charge come before the append, and settle after it, when the
            // string has its new size. Growing in place spares the copy of the whole text that a
            // plain a = a + b would make.
            checkStringSize(s.size() + Values::text(source->v).size());
            charge(Values::text(source->v).size());
            s += Values::text(source->v);
            Memory::settle(*t.o);
            return target;
        }
        if (source->v.type == Type::Char) {
            checkStringSize(s.size() + 1);
            s += static_cast<char>(source->v.i);
            Memory::settle(*t.o);
            return target;
        }
    }
    // The common case, done in the box without a new value; op <= Mul relies on Add, Sub and Mul
    // being BinOp's first. Unsigned 32 bit arithmetic makes it wrap as Arithmetic does: 2147483647
    // += 1 gives -2147483648.
    if (t.type == Type::Int && source->v.type == Type::Int && op <= BinOp::Mul) {
        auto x = static_cast<uint32_t>(t.i), y = static_cast<uint32_t>(source->v.i);
        uint32_t r = op == BinOp::Add ? x + y : op == BinOp::Sub ? x - y : x * y;
        t.i = static_cast<int32_t>(r);
        return target;
    }
    // assign brings the result back to the target's type: an Int of 5 divided by 2.0 is 2.5 in
    // Double and is then converted to Int.
    assign(*target, temp(Arithmetic::binary(op, t, source->v, limits_.maxStringBytes)));
    return target;
}

// Makes a name stand for the source's box itself, so both see later changes to either. Fields and
// elements are no places for this, and they end in the mismatch error along with names that do not
// exist.
BoxRef Evaluator::evalRefAssign(const Node& n)
{
    BoxRef source = operand(*n.kids[1]);
    const Node& lhs = *n.kids[0];
    BoxRef* place = nullptr;
    if (lhs.kind == NodeKind::Local || lhs.kind == NodeKind::VarDecl || lhs.kind == NodeKind::RefDecl) {
        if (lhs.kind != NodeKind::Local && lhs.flag)
            fail("Variable redefined '" + names_.name(lhs.symbol) + "'");
        place = &slot(lhs.slot);
        // A declaration starts afresh: in a loop, the slot still has the box of the last pass,
        // whose type must not restrict this one.
        if (lhs.kind != NodeKind::Local)
            place->reset();
    }
    // As in evalLocal, a local name whose slot is still empty means the global of that name.
    if (lhs.kind == NodeKind::Name || (lhs.kind == NodeKind::Local && !*place))
        place = findGlobal(lhs.symbol);
    if (!place)
        fail("Mismatched types in equation");
    if (*place && (*place)->v.type != Type::Undef && (*place)->v.type != source->v.type)
        fail("Mismatched types in equation");
    *place = source;
    return source;
}

// ---- names

BoxRef Evaluator::evalLiteral(const Node& n)
{
    // The node's own box is handed out each time, without a copy.
    return n.constant;
}

BoxRef Evaluator::evalInterpolation(const Node& n)
{
    std::string out;
    for (const auto& part : n.kids) {
        BoxRef v = eval(*part);
        out += v->v.type == Type::String ? Values::text(v->v) : toString(v->v);
        // Checked after each part, so that a long list of parts stops at the limit and not after
        // all of them have been joined.
        checkStringSize(out.size());
    }
    charge(out.size());
    return temp(Values::string(std::move(out)));
}

// An empty slot means the declaration has not run on this path, and the name then stands for a
// global or a function.
BoxRef Evaluator::evalLocal(const Node& n)
{
    const BoxRef& b = slot(n.slot);
    if (b)
        return b;
    return lookup(n.symbol);
}

BoxRef Evaluator::evalName(const Node& n)
{
    return lookup(n.symbol);
}

BoxRef Evaluator::evalVarDecl(const Node& n)
{
    if (n.flag)
        fail("Variable redefined '" + names_.name(n.symbol) + "'");
    BoxRef b = var(Value());
    slot(n.slot) = b;
    return b;
}

BoxRef Evaluator::evalGlobalDecl(const Node& n)
{
    // Declaring a global that exists gives the existing box with its value, so running a script
    // again does not reset it.
    if (BoxRef* g = findGlobal(n.symbol))
        return *g;
    BoxRef b = var(Value());
    setGlobal(names_.name(n.symbol), b);
    return b;
}

// ---- operators

BoxRef Evaluator::evalBinary(const Node& n)
{
    return binaryNode(n);
}

// Operands that the quick reads of binaryNode could not take (calls, say).
BoxRef Evaluator::evalOperands(const Node& n)
{
    if (n.flag)
        return evalChain(n);
    BoxRef a = operand(*n.kids[0]);
    BoxRef b = operand(*n.kids[1]);
    return binary(static_cast<BinOp>(n.op), a->v, b->v);
}

// A long chain (a + b + c ...) from its first operand on, in a loop: the
// tree is as deep as the chain is long.
BoxRef Evaluator::evalChain(const Node& n)
{
    // For 1 - 2 - 3 the links are collected from the outside in, the whole expression first and
    // then 1 - 2, and the walk down ends at 1. Taken in reverse they give 1, -1 and -4, with the
    // operands evaluated from left to right.
    std::vector<const Node*> links;
    const Node* p = &n;
    for (; p->kind == NodeKind::Binary; p = p->kids[0])
        links.push_back(p);
    BoxRef acc = operand(*p);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        BoxRef rhs = operand(*(*it)->kids[1]);
        acc = binary(static_cast<BinOp>((*it)->op), acc->v, rhs->v);
    }
    return acc;
}

// Integers of mixed types (an int and a size, say) meet in their common
// type. Both operands hold their exact values in 64 bits, so the sum,
// difference or product modulo 2^64 cut to that type's width is what
// converting them first gives: both wrap.
BoxRef Evaluator::binaryOther(BinOp op, const Value& x, const Value& y)
{
    if (isIntegral(x.type) && isIntegral(y.type)) {
        if (op >= BinOp::Less)
            return boolean(compareIntegers(op, x, y));
        if (op <= BinOp::Mul) {
            uint64_t a = x.u, b = y.u;
            uint64_t r = op == BinOp::Add ? a + b : op == BinOp::Sub ? a - b : a * b;
            return integerResult(Values::commonType(x.type, y.type), r);
        }
    }
    chargeCompare(x, y);
    if (op >= BinOp::Less)
        return boolean(Arithmetic::compare(op, x, y));
    // Joining copies both texts, so their length is paid for before the new string is built.
    if (x.type == Type::String && y.type == Type::String)
        charge(Values::text(x).size() + Values::text(y).size());
    return temp(Arithmetic::binary(op, x, y, limits_.maxStringBytes));
}

// bits is the result modulo 2^64. UInt 1 - 2 arrives as 2^64 - 1 and is cut to 4294967295; a
// signed type reads the same bits as a negative number.
BoxRef Evaluator::integerResult(Type t, uint64_t bits)
{
    switch (t) {
    case Type::Int:
        return intResult(static_cast<int32_t>(bits));
    case Type::UInt:
        return temp(Value::unsignedOf(t, static_cast<uint32_t>(bits)));
    case Type::ULong:
        return temp(Value::unsignedOf(t, bits));
    default:
        return temp(Value::signedOf(t, static_cast<int64_t>(bits)));
    }
}

// In the common type: an unsigned one compares the operands cut to its
// width; a signed one holds both values as they are.
bool Evaluator::compareIntegers(BinOp op, const Value& x, const Value& y)
{
    Type t = Values::commonType(x.type, y.type);
    int order;
    // As in C++, Int -1 < UInt 1 is false: cut to 32 bits, -1 becomes 4294967295. For ULong the 64
    // bits are already what the conversion gives.
    if (t == Type::UInt || t == Type::ULong) {
        uint64_t a = x.u, b = y.u;
        if (t == Type::UInt) {
            a = static_cast<uint32_t>(a);
            b = static_cast<uint32_t>(b);
        }
        order = a < b ? -1 : (b < a ? 1 : 0);
    } else {
        order = x.i < y.i ? -1 : (y.i < x.i ? 1 : 0);
    }
    return Arithmetic::fromOrder(op, order);
}

// An int comparison, the common condition, gives its answer unboxed.
SCRIPT_HOT_INLINE bool Evaluator::condition(const Node& n)
{
    if (n.kind == NodeKind::Binary && static_cast<BinOp>(n.op) >= BinOp::Less) {
        auto op = static_cast<BinOp>(n.op);
        return operands(n, [this, op](const Value& x, const Value& y) SCRIPT_HOT_LAMBDA { return compare(op, x, y); });
    }
    BoxRef b = eval(n);
    // Conditions take a Bool and nothing else: a number or a string is an error, not true or false
    // by its value.
    if (b->v.type != Type::Bool)
        fail("Condition not boolean");
    return b->v.b;
}

// C++'s own && leaves the right side unevaluated when the left is false, so the script's does too.
// The answer is a Bool, and both sides must be.
BoxRef Evaluator::evalAnd(const Node& n)
{
    return boolean(condition(*n.kids[0]) && condition(*n.kids[1]));
}

BoxRef Evaluator::evalOr(const Node& n)
{
    return boolean(condition(*n.kids[0]) || condition(*n.kids[1]));
}

BoxRef Evaluator::evalTernary(const Node& n)
{
    return condition(*n.kids[0]) ? eval(*n.kids[1]) : eval(*n.kids[2]);
}

BoxRef Evaluator::evalUnary(const Node& n)
{
    BoxRef a = eval(*n.kids[0]);
    return temp(Arithmetic::unary(static_cast<UnOp>(n.op), a->v));
}

// Changes the box in place and returns it, so the result is the variable and not a copy. An Int
// wraps at 32 bits.
BoxRef Evaluator::evalIncrement(const Node& n)
{
    BoxRef t = eval(*n.kids[0]);
    if (t->constant)
        fail("Error with prefix operator evaluation: cannot modify constant value.");
    if (!isNumeric(t->v.type))
        Arithmetic::noOperator(n.kind == NodeKind::PreIncrement ? "++" : "--");
    if (t->v.type == Type::Int) {
        auto x = static_cast<uint32_t>(t->v.i);
        t->v.i = static_cast<int32_t>(n.kind == NodeKind::PreIncrement ? x + 1 : x - 1);
        return t;
    }
    BinOp op = n.kind == NodeKind::PreIncrement ? BinOp::Add : BinOp::Sub;
    // A Char plus an Int is an Int, so the sum is converted back and the variable keeps its type.
    // The string limit of 0 is never read, as both operands are numbers.
    t->v = Values::convert(Arithmetic::binary(op, t->v, Value::signedOf(Type::Int, 1), 0), t->v.type);
    return t;
}

// ---- calls

BoxRef Evaluator::evalCall(const Node& n)
{
    // kids[0] is the callee, and the arguments follow. They are evaluated before the callee is
    // looked up and before the remembered target is tested, because an argument may itself define
    // a function or a global and so change what the name means.
    size_t count = n.kids.size() - 1;
    Arguments args(*this, count);
    for (size_t i = 0; i < count; ++i)
        args.set(i, operand(*n.kids[i + 1]));
    // A named function stays in its table for the engine's life: the
    // direct call needs no reference of its own.
    if (const Callable* c = remembered(n))
        return enter(*c, args);
    const Node& callee = *n.kids[0];
    // A local name with an empty slot is looked up like a global one. Such a call is not
    // remembered, since the slot may have a value the next time.
    bool byName = callee.kind == NodeKind::Name || (callee.kind == NodeKind::Local && !slot(callee.slot));
    if (byName && !findGlobal(callee.symbol)) {
        FunctionObj* fn = findFunctions(callee.symbol);
        if (!fn)
            fail("Can not find object: " + names_.name(callee.symbol));
        if (const Callable* c = direct(*fn, count)) {
            // A variable's name may stand for its value later.
            if (callee.kind == NodeKind::Name)
                remember(n, *c);
            return enter(*c, args);
        }
        Ref<FunctionObj> keep(fn);
        return atCall(n, [&] { return dispatch(*fn, args.data(), count, &n.cache); });
    }
    // The name stands for a value here. f holds its box during the call, even if the callee
    // assigns something else to the variable.
    BoxRef f = eval(callee);
    if (f->v.type != Type::Function) {
        bool named = callee.kind == NodeKind::Name || callee.kind == NodeKind::Local;
        fail("'" + (named ? names_.name(callee.symbol) : typeName(f->v)) + "' is not a function.");
    }
    return atCall(n, [&] { return callValue(f->v, args.data(), count); });
}

// The object is the first argument: a.f(b) runs the function f with a and b. The name is looked up
// among the functions alone, so a global of the same name plays no part.
BoxRef Evaluator::evalMethodCall(const Node& n)
{
    size_t count = n.kids.size();
    Arguments args(*this, count);
    for (size_t i = 0; i < count; ++i)
        args.set(i, operand(*n.kids[i]));
    if (const Callable* c = remembered(n))
        return enter(*c, args);
    FunctionObj* fn = findFunctions(n.symbol);
    if (!fn)
        fail("Can not find object: " + names_.name(n.symbol));
    if (const Callable* c = direct(*fn, count)) {
        remember(n, *c);
        return enter(*c, args);
    }
    Ref<FunctionObj> keep(fn);
    return atCall(n, [&] { return dispatch(*fn, args.data(), count, &n.cache); });
}

namespace {

// Eight arguments are as many as the fixed widths allow: convert has one bit for each in a
// uint8_t, and a signature takes 8 + 6 * 8 = 56 of its 64 bits.
constexpr size_t kMaxCachedArgs = 8;

// The built-in types and constness of the arguments in one word; 0 when an
// argument is a host object (whose dynamic type decides) or there are many.
uint64_t signatureOf(BoxRef* args, size_t count)
{
    if (count > kMaxCachedArgs)
        return 0;
    // The count plus one keeps the signature from being 0 even without arguments, as 0 means that
    // nothing may be cached. For two arguments the low byte is 3, the first has bits 8 to 13 and
    // the second bits 14 to 19.
    uint64_t sig = count + 1;
    for (size_t i = 0; i < count; ++i) {
        const Box& a = *args[i];
        if (a.v.type == Type::Native)
            return 0;
        // Five bits for the type and one, 32, for constness: Type's values have to stay below 32.
        uint64_t code = static_cast<uint64_t>(a.v.type) | (a.constant ? 32u : 0u);
        sig |= code << (8 + 6 * i);
    }
    return sig;
}

} // namespace

BoxRef Evaluator::dispatch(FunctionObj& fn, BoxRef* args, size_t count, CallCache* cache)
{
    uint64_t sig = cache ? signatureOf(args, count) : 0;
    // The number of overloads stands in for their identity: they are added and never removed, so
    // an equal count means the same set. A change to the set, another function or other argument
    // types lead to a new choice.
    if (sig && cache->functions == &fn && cache->overloads == fn.overloads.size() && cache->signature == sig)
        return invokeConverted(*cache->target, args, count, cache->convert);
    uint8_t convert = 0;
    const Callable* target = select(fn, args, count, convert);
    // Reached only when select found a target: a failed choice throws and leaves the cache as it
    // was.
    if (sig) {
        cache->functions = &fn;
        cache->overloads = fn.overloads.size();
        cache->signature = sig;
        cache->target = target;
        cache->convert = convert;
    }
    return invokeConverted(*target, args, count, convert);
}

// convert has bit i set if argument i needs its parameter's type. A host function with
// convertsNumbers reads the number with that conversion itself, so no boxes are made for it.
BoxRef Evaluator::invokeConverted(const Callable& c, BoxRef* args, size_t count, uint8_t convert)
{
    if (!convert || c.convertsNumbers)
        return invoke(c, args);
    // The converted arguments go above the top like any others.
    Arguments converted(*this, count);
    for (size_t i = 0; i < count; ++i) {
        // Past eight arguments the bits do not reach, convert just says that something differs,
        // and each argument is compared with its parameter again.
        bool change = count <= kMaxCachedArgs ? (convert >> i) & 1
                                              : !c.params[i].any && Values::typeOf(args[i]->v) != c.params[i].type;
        converted.set(i, change ? temp(Values::convert(args[i]->v, static_cast<Type>(c.params[i].type))) : args[i]);
    }
    return invoke(c, converted.data());
}

// Raw pointers: the FunctionObj, which the caller holds, owns the overloads,
// and overloads are never removed.
const Callable* Evaluator::select(FunctionObj& fn, BoxRef* args, size_t count, uint8_t& convert)
{
    // One pass keeps two results. best is the overload that fits without converting numbers and
    // has the fewest parameters that differ from the argument's own type; on a tie the one added
    // first stays. numeric is the last one that would fit with numbers converted. Called with an
    // Int, f(Int) differs in 0 places and an untyped f in 1, so f(Int) is chosen.
    const Callable* best = nullptr;
    size_t bestDiffering = SIZE_MAX;
    size_t arityMatches = 0;
    const Callable* numeric = nullptr;
    size_t numericFits = 0;
    for (const auto& candidate : fn.overloads) {
        const Callable& c = *candidate;
        if (c.arity() != count)
            continue;
        ++arityMatches;
        size_t differing = 0;
        bool fits = true;
        bool fitsConverted = true;
        for (size_t i = 0; i < count && fitsConverted; ++i) {
            const ParamType& p = c.params[i];
            const Box& a = *args[i];
            if (p.any) {
                ++differing;
                continue;
            }
            // A constant cannot be passed where the function may change it, and a conversion would
            // not help, so the overload is out of both rounds.
            if (p.mutableRef && a.constant) {
                fits = fitsConverted = false;
                continue;
            }
            TypeId t = Values::typeOf(a.v);
            if (t == p.type)
                continue;
            ++differing;
            // cast works on a local copy of the pointer, so testing an overload leaves the object
            // as it is. Passing for a base class counts as a difference, and an overload for the
            // exact class wins.
            void* ptr = t >= kFirstHostType ? a.v.as<NativeObj>()->ptr : nullptr;
            if (t >= kFirstHostType && p.type >= kFirstHostType && types_.cast(t, p.type, ptr))
                continue;
            fits = false;
            // Numbers are interchangeable in the second round.
            fitsConverted =
                !p.mutableRef && p.type < kFirstHostType && isNumeric(a.v.type) && isNumeric(static_cast<Type>(p.type));
        }
        if (fits && differing < bestDiffering) {
            best = &c;
            bestDiffering = differing;
        }
        if (fitsConverted) {
            numeric = &c;
            ++numericFits;
        }
    }
    if (best)
        return best;
    // The converting round decides only when a single overload remains. With two that would fit,
    // which numbers to convert is ambiguous, and the call fails below.
    if (numericFits == 1) {
        for (size_t i = 0; i < count && i < kMaxCachedArgs; ++i) {
            const ParamType& p = numeric->params[i];
            if (!p.any && Values::typeOf(args[i]->v) != p.type)
                convert = static_cast<uint8_t>(convert | (1u << i));
        }
        if (count > kMaxCachedArgs)
            convert = 1; // converted argument by argument
        return numeric;
    }
    // The error depends on what was there to choose from: a lone script function given another
    // count is an arity error, a lone function that takes no numbers is a failed call, and the
    // rest is a failed dispatch that lists the argument types.
    if (arityMatches == 0 && fn.overloads.size() == 1 && fn.overloads[0]->isScript())
        fail("Function dispatch arity mismatch with function '" + fn.name + "'");
    if (arityMatches == 1 && fn.overloads.size() == 1 && !takesNumbers(*fn.overloads[0])) {
        std::vector<const Box*> boxes;
        for (size_t i = 0; i < count; ++i)
            boxes.push_back(args[i].get());
        failCalling(fn.name, boxes.data(), count);
    }
    ScriptError e(ScriptError::Kind::Eval, "Error with function dispatch with function '" + fn.name + "'");
    e.setParameters(parameterList(args, count));
    throw e;
}

BoxRef Evaluator::invoke(const Callable& c, BoxRef* args)
{
    return c.isScript() ? invokeScript(c, args) : invokeHost(c, args);
}

// The callee's frame must begin at the top of the stack, and these arguments lie elsewhere, so
// they are put there first. Only the references are copied: a parameter is the caller's own box.
BoxRef Evaluator::invokeScript(const Callable& c, BoxRef* args)
{
    Arguments own(*this, c.arity());
    for (size_t i = 0; i < c.arity(); ++i)
        own.set(i, args[i]);
    return enter(c, own);
}

BoxRef Evaluator::enter(const Callable& c, Arguments& args)
{
    // The limits are tested before anything changes. From the increment on, the Depth object takes
    // the count down again on each way out, exceptions included.
    if (callDepth_ >= limits_.maxCallDepth)
        depthLimit();
    checkStack();
    ++callDepth_;
    struct Depth {
        uint32_t& depth;
        ~Depth() { --depth; }
    } depth{callDepth_};
    spend(c.body->size);
    // The frame is built over the arguments, which thus become the first slots. handOver must
    // follow it: if the frame throws, the arguments still have to clear their slots themselves.
    Frame frame(*this, args.data(), c.slotCount, &c.program);
    args.handOver();
    // Captures take the slots right after the parameters: with two parameters and three captures,
    // slots 2, 3 and 4. The boxes are shared, so a change made here lasts until the next call.
    size_t arity = c.arity();
    if (!c.captures.empty())
        for (size_t j = 0; j < c.captures.size(); ++j)
            slot(static_cast<int32_t>(arity + j)) = c.captures[j];
    // A function's body is always a block: run it without the table.
    BoxRef r = block<true>(*c.body);
    // block hands back a return at the end of the body as its own value, so the flag is set only
    // when a statement deeper inside left the body.
    if (flow_ != Flow::Normal)
        return leftBody();
    return r;
}

// A body left by a return gives its value; by break or continue, an error.
BoxRef Evaluator::leftBody()
{
    // Cleared before the test, so the error below does not leave the flag set for whoever catches
    // it.
    Flow flow = flow_;
    flow_ = Flow::Normal;
    if (flow != Flow::Return)
        fail("break or continue outside of a loop");
    return std::move(returnValue_);
}

// A host call costs one step, whatever it does inside. The engine's own two exceptions pass
// through unchanged, and other standard exceptions become error objects a script can catch.
// bad_alloc has to be handled before std::exception, its base class, which would otherwise take
// it.
BoxRef Evaluator::invokeHost(const Callable& c, BoxRef* args)
{
    spend(1);
    try {
        return c.host(*this, c, args);
    } catch (const ScriptError&) {
        throw;
    } catch (const ScriptThrow&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Not the script's to catch: it ends like the memory budget.
        throw ScriptError::fatal("Out of memory");
    } catch (const std::exception& e) {
        throwHost(hostErrorClass(e), e.what());
    }
}

// ---- containers

BoxRef Evaluator::indexInto(const BoxRef& container, const Value& index, bool forWrite)
{
    // Vectors and maps give the element's own box, so the caller can read it or change it in
    // place. A string gives a new box with the character, or itself when the caller is about to
    // write.
    Value& c = container->v;
    switch (c.type) {
    case Type::Vector: {
        if (!isIntegral(index.type))
            Arithmetic::noOperator("[]");
        auto& items = c.as<VectorObj>()->items;
        // Read as signed, so that -1 is seen as negative; after that test the cast to unsigned
        // allows the comparison with size.
        auto i = Values::get<int64_t>(index);
        if (i < 0 || static_cast<uint64_t>(i) >= items.size())
            throwHost("out_of_range", "Vector index out of range");
        return items[static_cast<size_t>(i)];
    }
    case Type::Map: {
        if (index.type != Type::String)
            Arithmetic::noOperator("[]");
        auto* m = c.as<MapObj>();
        const std::string& key = Values::text(index);
        charge(key.size());
        // One descent finds the key or the place for it.
        auto it = m->items.lower_bound(key);
        if (it != m->items.end() && it->first == key)
            return it->second;
        // A missing key is added also when it is just read, with an undefined value. The limit is
        // checked before the map grows, and settle runs once it has grown.
        checkContainerSize(m->items.size() + 1);
        BoxRef& place = m->insertBefore(it, key);
        place = var(Value());
        Memory::settle(*m);
        return place;
    }
    case Type::String: {
        if (!isIntegral(index.type))
            Arithmetic::noOperator("[]");
        const std::string& s = Values::text(c);
        auto i = Values::get<int64_t>(index);
        if (i < 0 || static_cast<uint64_t>(i) >= s.size())
            throwHost("out_of_range", "String index out of range");
        if (forWrite)
            return container;
        // Through signed char, so that a Char's value is the same on each platform: the byte 200
        // reads as -56.
        return temp(Value::signedOf(Type::Char, static_cast<signed char>(s[static_cast<size_t>(i)])));
    }
    default:
        Arithmetic::noOperator("[]");
    }
}

BoxRef Evaluator::evalIndex(const Node& n)
{
    BoxRef container = eval(*n.kids[0]);
    BoxRef index = eval(*n.kids[1]);
    return indexInto(container, index->v, false);
}

// Each element gets a box and a copy of its own: in [x, x] the two do not follow x or each other.
// A fresh result that nothing else holds is moved in instead.
BoxRef Evaluator::evalVectorLiteral(const Node& n)
{
    auto v = make<VectorObj>();
    checkContainerSize(n.kids.size());
    v->items.reserve(n.kids.size());
    for (const auto& kid : n.kids)
        v->items.push_back(var(elementCopy(*eval(*kid))));
    return var(Value::object(Type::Vector, v));
}

BoxRef Evaluator::evalMapLiteral(const Node& n)
{
    auto m = make<MapObj>();
    // Kids alternate between key and value, hence the steps of two.
    for (size_t i = 0; i + 1 < n.kids.size(); i += 2) {
        BoxRef key = eval(*n.kids[i]);
        if (key->v.type != Type::String)
            fail("Map keys must be strings");
        BoxRef value = eval(*n.kids[i + 1]);
        m->at(Values::text(key->v)) = var(elementCopy(*value));
    }
    return var(Value::object(Type::Map, m));
}

// Both ends are included: 1..3 gives 1, 2 and 3, and 3..1 an empty vector. The elements take the
// type of the first bound. Size and steps are checked before the first element is made.
BoxRef Evaluator::evalRangeLiteral(const Node& n)
{
    BoxRef a = eval(*n.kids[0]);
    BoxRef b = eval(*n.kids[1]);
    if (!isIntegral(a->v.type) || !isIntegral(b->v.type))
        Arithmetic::noOperator("..");
    auto from = Values::get<int64_t>(a->v), to = Values::get<int64_t>(b->v);
    auto v = make<VectorObj>();
    if (from <= to) {
        checkContainerSize(static_cast<uint64_t>(to - from) + 1);
        charge(static_cast<size_t>(to - from) * 32);
        for (int64_t i = from; i <= to; ++i)
            v->items.push_back(var(Values::convert(Value::signedOf(Type::Long, i), a->v.type)));
    }
    return var(Value::object(Type::Vector, v));
}

// ---- functions

std::shared_ptr<Callable> Evaluator::makeFunction(const Node& n)
{
    auto c = std::make_shared<Callable>();
    c->name = n.function->name;
    c->info = n.function;
    c->slotCount = n.function->slotCount;
    c->body = n.kids[0];
    // The body is a raw pointer into the tree, so the function takes a share in the program and
    // keeps it alive for as long as it can be called.
    c->program = *program_;
    for (const Param& p : n.function->params) {
        ParamType t;
        if (!p.typeName.empty()) {
            t.any = false;
            // An unknown type name fails here, when the definition runs, and not at the first
            // call.
            if (!types_.byName(p.typeName, t.type))
                fail("Unknown type '" + p.typeName + "'");
        }
        c->params.push_back(t);
        c->untyped = c->untyped && t.any;
    }
    return c;
}

BoxRef Evaluator::evalLambda(const Node& n)
{
    auto c = makeFunction(n);
    const FunctionInfo& info = *n.function;
    for (size_t j = 0; j < info.captureSymbols.size(); ++j) {
        // A source of 0 or more is a slot of the enclosing function, whose box is shared, so both
        // sides see later changes. An empty slot gets an undefined box first, as there must be one
        // to share. A negative source means a global or a function, looked up by name now.
        int32_t source = info.captureSources[j];
        if (source >= 0) {
            BoxRef& s = slot(source);
            if (!s)
                s = var(Value());
            c->captures.push_back(s);
        } else {
            c->captures.push_back(lookup(info.captureSymbols[j]));
        }
    }
    // Listed so that the destructor can cut rings of closures that hold each other; without
    // captures there is no ring. Expired entries are dropped once the list reaches a mark, which
    // is then set to twice what is left but at least 64: with 100 still alive, the next sweep
    // comes at 200.
    if (!c->captures.empty()) {
        if (closures_.size() >= closuresPruneAt_) {
            closures_.erase(std::remove_if(closures_.begin(), closures_.end(),
                                           [](const std::weak_ptr<Callable>& w) { return w.expired(); }),
                            closures_.end());
            closuresPruneAt_ = std::max<size_t>(64, closures_.size() * 2);
        }
        closures_.push_back(c);
    }
    auto fn = make<FunctionObj>();
    fn->name = "lambda";
    addOverload(*fn, std::move(c));
    return temp(Value::object(Type::Function, fn));
}

BoxRef Evaluator::evalDef(const Node& n)
{
    auto c = makeFunction(n);
    // An overload with the same parameter types is refused, while f(x) and an f with a typed
    // parameter may stand side by side.
    if (FunctionObj* existing = findFunctions(n.symbol)) {
        for (const auto& o : existing->overloads)
            if (sameParams(*o, *c))
                fail("Function redefined '" + c->name + "'");
    }
    // Copied first: c is moved from in the next call, and the order in which its arguments are
    // evaluated is not fixed.
    std::string name = c->name;
    addFunction(name, std::move(c));
    return void_;
}

// ---- statements

// A block's value is its last statement's: the ones before it are run for
// their effect. Left early (return, break, continue), no one reads it. In a
// function's body a return that is the last statement hands its value back
// as the block's, without the flag and the hand-over through returnValue_.
template <bool FunctionBody>
SCRIPT_HOT_INLINE BoxRef Evaluator::block(const Node& n)
{
    size_t count = n.kids.size();
    if (count == 0)
        return void_;
    // Declared outside the try, so the handlers know which statement was running and can give its
    // position to an error that has none.
    size_t i = 0;
    try {
        for (; i + 1 < count; ++i) {
            const Node& s = *n.kids[i];
            if (FunctionBody && s.kind == NodeKind::If) {
                // if (...) { return x }: the value goes straight back.
                const Node* chosen = branch(s);
                if (const Node* r = chosen ? soleReturn(*chosen) : nullptr)
                    return returned(*r);
                // The value of an if that is not the last statement is dropped, but a return
                // inside it sets flow_, which the test below sees.
                if (chosen)
                    body(*chosen);
            } else {
                effect(s);
            }
            if (flow_ != Flow::Normal)
                return void_;
        }
        // Without a return, the value of the last statement is the value of the block, and so of
        // the function.
        const Node& last = *n.kids[i];
        if (FunctionBody && last.kind == NodeKind::Return)
            return last.kids.empty() ? void_ : operand(*last.kids[0]);
        return evalStatement(last);
    } catch (ScriptError& e) {
        if (!e.hasPosition())
            e.setPosition(static_cast<int>(n.kids[i]->line), static_cast<int>(n.kids[i]->column));
        throw;
    } catch (ScriptThrow& t) {
        stampPosition(t, *n.kids[i]);
        throw;
    }
}

// The return statement of a block of its own, or null.
const Node* Evaluator::soleReturn(const Node& block)
{
    // The block must have the return and nothing else: its value can then be taken directly, with
    // no flow_ to set and clear.
    if (block.kind != NodeKind::Block || block.kids.size() != 1 || block.kids[0]->kind != NodeKind::Return)
        return nullptr;
    return block.kids[0];
}

// A return's value, an error in it placed at the return as its block would.
BoxRef Evaluator::returned(const Node& ret)
{
    try {
        return ret.kids.empty() ? void_ : operand(*ret.kids[0]);
    } catch (ScriptError& e) {
        if (!e.hasPosition())
            e.setPosition(static_cast<int>(ret.line), static_cast<int>(ret.column));
        throw;
    } catch (ScriptThrow& t) {
        stampPosition(t, ret);
        throw;
    }
}

BoxRef Evaluator::evalBlock(const Node& n)
{
    // A nested block may not swallow a return as its own value: it has to set flow_, so that the
    // statements after this block are skipped too.
    return block<false>(n);
}

// An error without a position takes the one of the statement it left.
SCRIPT_HOT_INLINE BoxRef Evaluator::statement(const Node& n)
{
    try {
        return evalStatement(n);
    } catch (ScriptError& e) {
        if (!e.hasPosition())
            e.setPosition(static_cast<int>(n.line), static_cast<int>(n.column));
        throw;
    } catch (ScriptThrow& t) {
        stampPosition(t, n);
        throw;
    }
}

// An else-if chain in a loop, however long: the branch to run, if any.
SCRIPT_HOT_INLINE const Node* Evaluator::branch(const Node& n)
{
    // An if has its condition, its branch and, if there is one, its else as kids. An else that is
    // another if goes round the loop instead of recursing, so a long chain takes no more stack
    // than a short one.
    for (const Node* link = &n;;) {
        if (condition(*link->kids[0]))
            return link->kids[1];
        if (link->kids.size() < 3)
            return nullptr;
        const Node* otherwise = link->kids[2];
        if (otherwise->kind != NodeKind::If)
            return otherwise;
        link = otherwise;
    }
}

BoxRef Evaluator::evalIf(const Node& n)
{
    const Node* chosen = branch(n);
    return chosen ? body(*chosen) : void_;
}

// Tells whether the loop goes on. Break and continue end here and are cleared; a return stops the
// loop but stays set for the function around it.
bool Evaluator::loopBody(const Node& block)
{
    spend(block.size);
    body(block);
    switch (flow_) {
    case Flow::Break:
        flow_ = Flow::Normal;
        return false;
    case Flow::Continue:
        flow_ = Flow::Normal;
        return true;
    case Flow::Return:
        return false;
    default:
        return true;
    }
}

BoxRef Evaluator::evalWhile(const Node& n)
{
    for (;;) {
        // Paid before each test, the failing one included, so a loop that never ends runs into the
        // step limit.
        spend(n.kids[0]->size);
        if (!condition(*n.kids[0]) || !loopBody(*n.kids[1]))
            break;
    }
    return void_;
}

BoxRef Evaluator::evalFor(const Node& n)
{
    if (n.kids[0])
        eval(*n.kids[0]);
    // The start, condition and step of a for may each be null, and a missing condition counts as
    // true. The price of a pass is the same each time and is worked out once.
    uint32_t pass = (n.kids[1] ? n.kids[1]->size : 0) + (n.kids[2] ? n.kids[2]->size : 0);
    for (;;) {
        spend(pass);
        if (n.kids[1] && !condition(*n.kids[1]))
            break;
        if (!loopBody(*n.kids[3]))
            break;
        // Also runs after a continue, for which loopBody returns true, as in C++.
        if (n.kids[2])
            eval(*n.kids[2]);
    }
    return void_;
}

BoxRef Evaluator::evalForRange(const Node& n)
{
    BoxRef range = eval(*n.kids[0]);
    const Node& body = *n.kids[1];
    switch (range->v.type) {
    case Type::Vector: {
        // Holds the vector even if the body assigns something else to its variable. The size is
        // read anew on each pass, so elements added by the body are visited too, and the loop
        // variable is the element's own box, so assigning to it changes the vector.
        Ref<VectorObj> v(range->v.as<VectorObj>());
        for (size_t i = 0; i < v->items.size(); ++i) {
            slot(n.slot) = v->items[i];
            if (!loopBody(body))
                break;
        }
        break;
    }
    case Type::Map: {
        // The loop runs over a copy of the entries, paid for beforehand, since the body may add or
        // remove keys. The boxes are shared: a change to a pair's second value reaches the map.
        chargeElements(range->v.as<MapObj>()->items.size());
        std::vector<std::pair<std::string, BoxRef>> items(range->v.as<MapObj>()->items.begin(),
                                                          range->v.as<MapObj>()->items.end());
        for (auto& [key, box] : items) {
            auto p = make<PairObj>();
            p->first = temp(Values::string(key));
            p->second = box;
            slot(n.slot) = temp(Value::object(Type::Pair, p));
            if (!loopBody(body))
                break;
        }
        break;
    }
    case Type::String: {
        // The variable stands for the character itself: the body reads the
        // string as it is now, and what it stores in the variable goes back
        // into the string. A constant string gives constant characters.
        Ref<StringObj> text(range->v.as<StringObj>());
        bool constant = range->constant;
        for (size_t i = 0; i < text->s.size(); ++i) {
            BoxRef ch(new Box(Value::signedOf(Type::Char, static_cast<signed char>(text->s[i])), constant));
            slot(n.slot) = ch;
            // The answer is kept until the character has been written back, so a change made just
            // before a break is not lost. The length is tested again because the body may have
            // shortened the string.
            bool more = loopBody(body);
            if (!constant && i < text->s.size())
                text->s[i] = Values::get<char>(ch->v);
            if (!more)
                break;
        }
        break;
    }
    default:
        fail("Can not iterate over a value of type " + typeName(range->v));
    }
    return void_;
}

BoxRef Evaluator::evalSwitch(const Node& n)
{
    BoxRef subject = eval(*n.kids[0]);
    bool matched = false;
    // Once a label has matched, the ones after it are run without being compared, as in C++, until
    // a break. A label with its flag set matches whatever the subject is.
    for (size_t i = 1; i < n.kids.size(); ++i) {
        const Node& label = *n.kids[i];
        if (!matched) {
            if (label.flag) {
                matched = true;
            } else {
                BoxRef value = eval(*label.kids[0]);
                chargeCompare(subject->v, value->v);
                matched = Arithmetic::compare(BinOp::Equal, subject->v, value->v);
            }
        }
        if (!matched)
            continue;
        eval(*label.kids.back());
        // A break ends here. A return or a continue also leaves the switch, but stays set for the
        // function or loop around it.
        if (flow_ == Flow::Break) {
            flow_ = Flow::Normal;
            break;
        }
        if (flow_ != Flow::Normal)
            break;
    }
    return void_;
}

// A clause without a type takes everything. An error object is matched by class, parents included,
// other values by their exact type. An unknown type name is no error: the clause just does not
// match.
bool Evaluator::catches(const Node& clause, const Value& error) const
{
    if (clause.text.empty())
        return true;
    if (error.type == Type::Error)
        return isErrorClass(error.as<ErrorObj>()->className, clause.text);
    TypeId wanted = 0;
    return types_.byName(clause.text, wanted) && Values::typeOf(error) == wanted;
}

BoxRef Evaluator::evalTry(const Node& n)
{
    // With the flag set, the last kid is the finally block, and the catch clauses are the kids
    // between it and the body.
    size_t catchEnd = n.kids.size() - (n.flag ? 1 : 0);
    BoxRef result = void_;
    Value error;
    bool raised = false;
    uintptr_t thrownAt = 0;
    // Taken here so that spendUnwinding can tell how much stack the exception crossed between the
    // throw and this try.
    const uintptr_t here = stackHere();
    try {
        result = eval(*n.kids[0]);
    } catch (ScriptThrow& t) {
        raised = true;
        error = std::move(t.value);
        thrownAt = t.stack;
    } catch (ScriptError& e) {
        // Limits and lack of memory are not the script's to handle: no clause is tried for them.
        if (e.isFatal())
            throw;
        raised = true;
        error = caught(e);
        thrownAt = e.stack();
    }
    // The clauses run after the C++ handlers have ended, so what they throw or evaluate no longer
    // happens inside a handler.
    if (raised) {
        flow_ = Flow::Normal;
        spendUnwinding(here, thrownAt);
        for (size_t i = 1; i < catchEnd; ++i) {
            const Node& clause = *n.kids[i];
            if (!catches(clause, error))
                continue;
            // A negative slot means that the clause names no variable.
            if (clause.slot >= 0)
                slot(clause.slot) = var(error);
            result = eval(*clause.kids[0]);
            break;
        }
    }
    if (n.flag) {
        // The finally block may contain calls and returns that use flow_ and returnValue_, so a
        // pending return or break is set aside. It is put back only if the block ends normally:
        // after return 1 in the body and return 2 in finally, the result is 2.
        Flow saved = flow_;
        BoxRef savedReturn = returnValue_;
        flow_ = Flow::Normal;
        eval(*n.kids.back());
        if (flow_ == Flow::Normal) {
            flow_ = saved;
            returnValue_ = std::move(savedReturn);
        }
    }
    return result;
}

BoxRef Evaluator::evalReturn(const Node& n)
{
    // The value is evaluated before the flag is set: blocks run by calls inside it would see the
    // flag and stop after their first statement. If it throws, no return is pending.
    returnValue_ = n.kids.empty() ? void_ : operand(*n.kids[0]);
    flow_ = Flow::Return;
    // The callers pass this up unread: the call takes returnValue_.
    return void_;
}

// Cleared by the nearest loopBody or evalSwitch. If neither is around it, leftBody or runProgram
// reports it as an error.
BoxRef Evaluator::evalBreak(const Node&)
{
    flow_ = Flow::Break;
    return void_;
}

// Unlike a break, this passes through a switch: evalSwitch stops but leaves the flag for the loop
// around it.
BoxRef Evaluator::evalContinue(const Node&)
{
    flow_ = Flow::Continue;
    return void_;
}

} // namespace script
