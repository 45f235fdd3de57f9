// Scripts written to freeze the client: exceptions thrown and caught in a
// loop, texts that take long to parse. Each ends on the engine's budget of
// steps, and the budget is charged what the work costs, so that the number
// of passes a loop makes before it ends is bounded by what each one takes.

#include "script/Engine.h"

#include <gtest/gtest.h>

#include <string>

using script::Engine;
using script::Limits;
using script::ScriptError;

namespace {

constexpr const char* kSteps = "Step limit exceeded: the script ran too long";

std::string failure(Engine& engine, const std::string& text)
{
    try {
        engine.eval(text);
    } catch (const ScriptError& e) {
        return e.reason();
    }
    return "no error";
}

struct CaughtLoop {
    const char* name;
    const char* setup;
    const char* tryBody;
};

// Each pass throws once and catches it: an unwinding costs tens of
// microseconds, far more than the few nodes the loop visits.
const CaughtLoop kCaughtLoops[] = {
    {"throw", "", "throw(1)"},
    {"outOfRange", "var v = [1]\n", "v[5]"},
    {"failedConversion", "var s = \"x\"\n", "int(s)"},
    {"hostException", "var s = \"x\"\n", "s.substr(5, 1)"},
    {"deepThrow", "def d(n) { if (n == 0) { throw(1) } d(n - 1) }\n", "d(200)"},
};

class CaughtLoops : public ::testing::TestWithParam<CaughtLoop> { };

TEST_P(CaughtLoops, PayForTheirUnwinding)
{
    Engine engine;
    const std::string text = std::string("global passes = 0\n") + GetParam().setup +
        "while (true) {\n  ++passes\n  try { " + GetParam().tryBody + " } catch (e) { }\n}";
    EXPECT_EQ(kSteps, failure(engine, text));
    // At least two thousand steps a throw: the default budget buys fifty
    // thousand of them, a tenth of a second each way or another.
    const int passes = engine.eval("passes").i;
    EXPECT_GT(passes, 1000);
    EXPECT_LE(passes, static_cast<int>(Limits().maxSteps / 2000));
}

INSTANTIATE_TEST_SUITE_P(ScriptGuardRails, CaughtLoops, ::testing::ValuesIn(kCaughtLoops),
                         [](const ::testing::TestParamInfo<CaughtLoop>& info) { return info.param.name; });

// A throw deep in the calls unwinds all of them: it costs more than one
// thrown where it is caught.
TEST(ScriptGuardRails, ADeeperThrowCostsMore)
{
    auto passes = [](int depth) {
        Engine engine;
        const std::string text = "global passes = 0\ndef d(n) { if (n == 0) { throw(1) } d(n - 1) }\n"
                                 "while (true) {\n  ++passes\n  try { d(" +
            std::to_string(depth) + ") } catch (e) { }\n}";
        EXPECT_EQ(kSteps, failure(engine, text));
        return engine.eval("passes").i;
    };
    EXPECT_LT(passes(1000) * 4, passes(0));
}

// Parsing costs steps by the text and the tree it makes, before anything
// runs: a long text that would fail only at its end stops on the budget.
TEST(ScriptGuardRails, ParsingIsChargedToTheBudget)
{
    Limits limits;
    limits.maxSteps = 100'000;
    Engine engine(limits);
    std::string statements;
    while (statements.size() < 400'000)
        statements += "var a = 1\n";
    EXPECT_EQ(kSteps, failure(engine, statements + "}"));
    EXPECT_EQ("Incomplete expression", failure(engine, "var a = 1\n}"));
}

// An else-if chain as long as the size limit allows, each link reading a
// variable declared before it: the names of all the links' scopes are
// looked up in one probe each, so that the parse takes time linear in the
// text (a walk of the open scopes took minutes here).
TEST(ScriptGuardRails, AnElseIfChainAtTheSizeLimitParsesInLinearTime)
{
    const size_t limit = Limits().maxScriptBytes;
    std::string text = "var n = -1\nvar r = 0\nif (n == 0) { r = 1 }";
    int links = 0;
    const std::string last = " else { r = -1 }\nr";
    for (;;) {
        std::string link = " else if (n == " + std::to_string(++links) + ") { r = n }";
        if (text.size() + link.size() + last.size() > limit)
            break;
        text += link;
    }
    Engine engine;
    EXPECT_EQ(-1, engine.eval(text + last).i);
}

} // namespace
