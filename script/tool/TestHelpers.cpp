/*
 * Gives test scripts their exit and assertion functions by registering lambdas on the engine. An
 * assertion that does not hold prints both values with their types to stderr and exits with status
 * 1. The two functions about exceptions run a script function through messageOf and work on the
 * text it returns.
 */
#include "script/tool/TestHelpers.h"

#include "script/Engine.h"
#include "script/eval/Arithmetic.h"
#include "script/eval/ScriptThrow.h"

#include <cstdlib>
#include <iostream>

namespace script {

namespace {

[[noreturn]] void leave(int code)
{
    std::cout << std::flush;
    std::cerr << std::flush;
    // std::exit does not unwind the stack, so the Engine local to main and the frames of the
    // running script are not destroyed.
    std::exit(code);
}

std::string shown(Evaluator* ev, const Value& v)
{
    return ev->toString(v) + " (" + ev->typeName(v) + ")";
}

[[noreturn]] void failed(Evaluator* ev, const char* what, const Value& expected, const Value& actual)
{
    std::cerr << what << " failed\n  expected: " << shown(ev, expected) << "\n  actual:   " << shown(ev, actual)
              << '\n';
    leave(1);
}

// The message of the error that calling the function raised, "" if none.
std::string messageOf(Evaluator* ev, const Value& f)
{
    try {
        ev->callValue(f, nullptr, 0);
    } catch (const ScriptThrow& t) {
        if (t.value.type == Type::Error)
            return t.value.as<ErrorObj>()->what;
        return ev->toString(t.value);
    } catch (const ScriptError& e) {
        // A fatal error, such as the one for the memory limit, passes through, so that no test can
        // take it for an expected exception.
        if (e.isFatal())
            throw;
        return e.what();
    }
    return "";
}

} // namespace

void TestHelpers::install(Engine& e)
{
    Evaluator* ev = &e.evaluator();
    e.addFunction("exit", [](int code) { leave(code); });
    e.addFunction("assert_equal", [ev](const Value& expected, const Value& actual) {
        if (!Arithmetic::compare(BinOp::Equal, expected, actual))
            failed(ev, "assert_equal", expected, actual);
    });
    e.addFunction("assert_not_equal", [ev](const Value& expected, const Value& actual) {
        if (Arithmetic::compare(BinOp::Equal, expected, actual))
            failed(ev, "assert_not_equal", expected, actual);
    });
    e.addFunction("assert_true", [ev](const Value& v) {
        // The type is tested before the union is read as a bool: the number 1 fails here, as it is
        // not a Bool.
        if (v.type != Type::Bool || !v.b)
            failed(ev, "assert_true", Value::boolean(true), v);
    });
    e.addFunction("assert_false", [ev](const Value& v) {
        if (v.type != Type::Bool || v.b)
            failed(ev, "assert_false", Value::boolean(false), v);
    });
    e.addFunction("throws_exception", [ev](const Value& f) { return messageOf(ev, f); });
    e.addFunction("assert_throws", [ev](const std::string& message, const Value& f) {
        std::string got = messageOf(ev, f);
        if (got != message)
            failed(ev, "assert_throws", Values::string(message), Values::string(got));
    });
}

} // namespace script
