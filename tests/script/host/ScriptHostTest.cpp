// The host side of the script engine: what a dialog registers and calls.

#include "script/Engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using script::Engine;
using script::Limits;
using script::ScriptError;

namespace {

// A small hierarchy shaped like the toolkit's: a second base (TextEntry) makes
// the derived pointer differ from the base pointer.
struct Window {
    virtual ~Window() = default;
    bool enabled = false;
    bool enable(bool on)
    {
        bool changed = enabled != on;
        enabled = on;
        return changed;
    }
};
struct Control : Window {
    std::string label;
};
struct TextEntry {
    virtual ~TextEntry() = default;
    std::string text;
};
struct ComboBox : Control, TextEntry { };

// What a dialog's controller offers: controls by name, bound members.
struct Controller {
    Window window;
    Control control;
    ComboBox combo;
    std::string log;
    Window* getControl(const std::string& name)
    {
        if (name == "window")
            return &window;
        if (name == "control")
            return &control;
        if (name == "combo")
            return &combo;
        return nullptr;
    }
    void addLog(const std::string& text) { log += text + ";"; }
    unsigned int sizeT(int v) { return static_cast<unsigned int>(v); }
};

class ScriptHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.addType<Window>("wxWindow");
        engine.addType<Control>("wxControl");
        engine.addType<TextEntry>("wxTextEntry");
        engine.addType<ComboBox>("wxComboBox");
        engine.addBaseClass<Window, Control>();
        engine.addBaseClass<Control, ComboBox>();
        engine.addBaseClass<TextEntry, ComboBox>();
        engine.addFunction("GetControl", &Controller::getControl, &controller);
        engine.addFunction("Log", &Controller::addLog, &controller);
        engine.addFunction("SizeT", &Controller::sizeT, &controller);
        engine.addFunction("Enable", &Window::enable);
        engine.addFunction("SetText", [](TextEntry* e, const std::string& t) { e->text = t; });
        engine.addFunction("SetLabel", [](Control& c, const std::string& t) { c.label = t; });
        engine.addFunction("IsNull", [](Window* w) { return w == nullptr; });
    }

    std::string evalString(const std::string& text) { return engine.toString(engine.eval(text)); }
    ScriptError evalError(const std::string& text)
    {
        try {
            engine.eval(text);
        } catch (const ScriptError& e) {
            return e;
        }
        ADD_FAILURE() << "no error from: " << text;
        return ScriptError(ScriptError::Kind::Eval, "");
    }

    Controller controller;
    Engine engine;
};

TEST_F(ScriptHost, BoundMembersReachTheControllerAndMembersTakeTheObjectFirst)
{
    engine.eval("Log(\"a\"); Log(\"b\")\nvar w = GetControl(\"window\")\nEnable(w, true)");
    EXPECT_EQ("a;b;", controller.log);
    EXPECT_TRUE(controller.window.enabled);
    EXPECT_EQ("false", evalString("GetControl(\"window\").Enable(true)"));
}

TEST_F(ScriptHost, BaseRelationsConvertPointersBothWays)
{
    // Derived to base through a second base: the pointer is adjusted.
    engine.eval("var c = GetControl(\"combo\")\nSetText(c, \"typed\")\nSetLabel(c, \"label\")\nEnable(c, true)");
    EXPECT_EQ("typed", controller.combo.text);
    EXPECT_EQ("label", controller.combo.label);
    EXPECT_TRUE(controller.combo.enabled);
    // Base to derived is checked on the object's dynamic type.
    engine.eval("SetLabel(GetControl(\"control\"), \"ok\")");
    EXPECT_EQ("ok", controller.control.label);
    // A lone function that takes no numbers refuses the call itself.
    ScriptError e = evalError("SetLabel(GetControl(\"window\"), \"no\")");
    EXPECT_STREQ("Error: \"Error calling function 'SetLabel'\" "
                 "With parameters: (wxWindow, const string) ",
                 e.what());
}

TEST_F(ScriptHost, NullPointersReachPointerParametersAndFailOnReferences)
{
    EXPECT_EQ("true", evalString("is_var_null(GetControl(\"none\"))"));
    EXPECT_EQ("false", evalString("is_var_null(GetControl(\"window\"))"));
    EXPECT_EQ("true", evalString("IsNull(GetControl(\"none\"))"));
    EXPECT_EQ("Attempted to dereference null Boxed_Value",
              evalString("var m = \"\"\ntry { Enable(GetControl(\"none\"), true) } catch (e) { m = e.what() }\nm"));
    EXPECT_EQ("runtime_error",
              evalString("var t = \"\"\ntry { GetControl(\"none\").Enable(true) } catch (e) { t = type_name(e) }\nt"));
}

TEST_F(ScriptHost, AHostObjectHeldInAVariableIsSharedNeverCopied)
{
    engine.addGlobal("mainWindow", &controller.window);
    const char* refused[] = {
        "var w = GetControl(\"window\")\nvar b = w",
        "var w = GetControl(\"window\")\nvar b\nb = w",
        "var w = GetControl(\"window\")\nvar b = GetControl(\"control\")\nb = w",
        "var b = mainWindow",
        "var v = [0]\nv[0] = mainWindow",
        "var v = [mainWindow]",
        "var w = GetControl(\"window\")\nvar v = [1, w]",
        "var m = [\"a\": mainWindow]",
        "var v = []\nv.push_back(mainWindow)",
        "var v = [1]\nv.insert_at(0, mainWindow)",
    };
    for (const char* text : refused)
        EXPECT_EQ("Unable to find appropriate'=' operator.", evalError(text).reason()) << text;
    // A call's result is taken as it is; := and parameters share the object.
    engine.eval("var w = GetControl(\"window\")\nvar r := w\nvar &s = mainWindow\nEnable(r, true)\n"
                "def on(x) { x.Enable(false) }\nvar c = GetControl(\"control\")\nc = GetControl(\"combo\")\n"
                "on(c)\nSetLabel(c, \"combo\")");
    EXPECT_TRUE(controller.window.enabled);
    EXPECT_EQ("combo", controller.combo.label);
    // Fresh results go into containers as they are.
    EXPECT_EQ("3",
              evalString("var v = [GetControl(\"window\")]\nv.push_back(GetControl(\"combo\"))\n"
                         "v.insert_at(0, GetControl(\"control\"))\nSetLabel(v[2], \"pushed\")\nv.size()"));
    EXPECT_EQ("pushed", controller.combo.label);
}

TEST_F(ScriptHost, OverloadsPreferExactTypesThenConvertNumbers)
{
    engine.addFunction("pick", [](int) { return std::string("int"); });
    engine.addFunction("pick", [](unsigned int) { return std::string("unsigned"); });
    engine.addFunction("page", [](unsigned int p) { return p; });
    engine.addFunction("both", [](Window&) { return std::string("window"); });
    engine.addFunction("both", [](Control&) { return std::string("control"); });
    const std::pair<const char*, const char*> cases[] = {
        {"pick(1)", "int"},
        {"pick(1u)", "unsigned"},
        {"pick(SizeT(-1))", "unsigned"},
        {"SizeT(-1)", "4294967295"},
        {"page(2)", "2"},
        {"type_name(page(2))", "uint32_t"},
        {"both(GetControl(\"window\"))", "window"},
        {"both(GetControl(\"control\"))", "control"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, evalString(text)) << text;
    // Two overloads that fit only with a conversion: no choice is made.
    EXPECT_STREQ("Error: \"Error with function dispatch with function 'pick'\" With parameters: (const double) ",
                 evalError("pick(1.5)").what());
    // bool and string never convert.
    EXPECT_STREQ("Error: \"Error with function dispatch with function 'page'\" With parameters: (const bool) ",
                 evalError("page(true)").what());
}

// A number reaches a parameter as if converted to the parameter's script
// type first: narrow C++ types wrap from there, wide ones read it directly.
TEST_F(ScriptHost, NumberArgumentsConvertThroughTheParameterScriptType)
{
    engine.addFunction("byte", [](unsigned char b) { return static_cast<unsigned int>(b); });
    engine.addFunction("half", [](short h) { return static_cast<int>(h); });
    engine.addFunction("whole", [](int i) { return i; });
    engine.addFunction("count", [](size_t n) { return n; });
    engine.addFunction("ratio", [](float f) { return static_cast<double>(f); });
    const std::pair<const char*, const char*> cases[] = {
        {"byte(300.5)", "44"},
        {"byte(-1)", "255"},
        {"half(70000.0)", "4464"},
        {"half(65537l)", "1"},
        {"whole(2.9)", "2"},
        {"whole(4294967297l)", "1"},
        {"count(-1)", "18446744073709551615"},
        {"count(3.5)", "3"},
        {"ratio(1)", "1"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, evalString(text)) << text;
}

TEST_F(ScriptHost, HostExceptionsAreCaughtByScriptsWithTheirText)
{
    engine.addFunction("fails", []() -> int { throw std::out_of_range("no such item"); });
    EXPECT_EQ("out_of_range: no such item",
              evalString("var m = \"\"\ntry { fails() } catch (e) { m = type_name(e) + \": \" + e.what() }\nm"));
    EXPECT_EQ("caught", evalString("var m = \"\"\ntry { fails() } catch (logic_error e) { m = \"caught\" }\nm"));
    ScriptError e = evalError("fails()");
    EXPECT_EQ(ScriptError::Kind::Host, e.kind());
    EXPECT_STREQ("no such item", e.what());
}

TEST_F(ScriptHost, ScriptFunctionsAreCalledByNameWithCppArguments)
{
    engine.eval("def greet(name) { \"hello \" + name }\ndef add(a, b) { a + b }\nglobal calls = 0\n"
                "def count() { calls += 1 }");
    EXPECT_EQ("hello you", engine.call<std::string>("greet", std::string("you")));
    EXPECT_EQ(5, engine.call<int>("add", 2, 3));
    engine.call("count");
    engine.call("count");
    EXPECT_EQ(2, engine.call<int>("count") - 1);
    auto error = [&](auto&& f) -> std::string {
        try {
            f();
        } catch (const ScriptError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ("Error: \"Function dispatch arity mismatch with function 'greet'\" ",
              error([&] { engine.call("greet"); }));
    EXPECT_EQ("Error: \"Can not find object: missing\" ", error([&] { engine.call("missing", 1); }));
    // A name is an identifier, never a text to evaluate.
    EXPECT_EQ("Error: \"Can not find object: count()\" ", error([&] { engine.call("count()"); }));
    EXPECT_EQ(3, engine.call<int>("count") - 1);
    EXPECT_NE("", error([&] { engine.call<int>("greet", std::string("x")); }));
}

TEST_F(ScriptHost, GlobalsAndLambdasRegister)
{
    engine.addGlobal("version", std::string("5.1.3"));
    engine.addGlobal("limit", 3);
    int seen = 0;
    engine.addFunction("note", [&seen](int v) { seen += v; });
    engine.eval("note(limit)\nnote(version.size())");
    EXPECT_EQ(8, seen);
}

TEST_F(ScriptHost, ParseErrorsCarryTheirPositionAndNothingRuns)
{
    ScriptError e = evalError("Log(\"ran\")\nvar x = (1 + \n");
    EXPECT_EQ(ScriptError::Kind::Parse, e.kind());
    EXPECT_EQ(3, e.line());
    EXPECT_EQ("", controller.log);
    EXPECT_STREQ("Error: \"Incomplete expression\" during evaluation  at (3, 1)", e.what());
}

TEST_F(ScriptHost, AnUncaughtThrownValueLeavesAsItself)
{
    ScriptError e = evalError("throw(42)");
    EXPECT_EQ(ScriptError::Kind::Thrown, e.kind());
    EXPECT_STREQ("42", e.what());
    EXPECT_EQ(ScriptError::Kind::Thrown, evalError("throw(runtime_error(\"bad\"))").kind());
}

// ---- guard rails

Limits smallLimits()
{
    Limits l;
    l.maxSteps = 400'000;
    l.maxCallDepth = 50;
    l.maxStringBytes = 1 << 16;
    l.maxContainerSize = 10'000;
    l.maxNesting = 100;
    return l;
}

std::string guardError(const std::string& text, const Limits& limits = smallLimits())
{
    Engine engine(limits);
    try {
        engine.eval(text);
    } catch (const ScriptError& e) {
        return e.reason();
    }
    return "no error";
}

TEST(ScriptGuardRails, EachLimitEndsTheEvaluationWithItsMessage)
{
    const std::pair<const char*, const char*> cases[] = {
        {"while (true) { }", "Step limit exceeded: the script ran too long"},
        {"def f(n) { f(n + 1) }\nf(0)", "Call depth limit exceeded: the script recurses too deeply"},
        {"var s = \"x\"\nwhile (true) { s += s }", "String size limit exceeded"},
        {"var s = \"xxxxxxxx\"\nwhile (true) { s = s + s }", "String size limit exceeded"},
        {"var v = []\nwhile (true) { v.push_back(1) }", "Container size limit exceeded"},
        {"var m = Map()\nvar i = 0\nwhile (true) { m[to_string(i)] = i; ++i }", "Container size limit exceeded"},
        {"var v = [1..100000]", "Container size limit exceeded"},
        {"var v = []\nwhile (true) { v = [v] }", "Containers nested too deeply"},
        // Copies cost steps by their size: many copies of a large string
        // end on the budget long before they fill the memory.
        {"var s = \"x\"\nwhile (s.size() < 60000) { s += s }\nvar v = []\nwhile (true) { v.push_back(s) }",
         "Step limit exceeded: the script ran too long"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, guardError(text)) << text;
}

TEST(ScriptGuardRails, FramesHoldAtMostTheirSlotLimitAndTheEngineGoesOn)
{
    Limits limits = smallLimits();
    limits.maxFrameSlots = 256;
    Engine engine(limits);
    // Ten variables a call: the twenty-sixth nested call has no room.
    engine.eval("def deep(n) { var a = 1\nvar b = 2\nvar c = 3\nvar d = 4\nvar e = 5\nvar f = 6\n"
                "var g = 7\nvar h = 8\nvar i = 9\nif (n == 0) { return 0 }\ndeep(n - 1) + 1 }");
    EXPECT_EQ(20, engine.call<int>("deep", 20));
    try {
        engine.call<int>("deep", 40);
        ADD_FAILURE() << "no frame limit";
    } catch (const ScriptError& e) {
        EXPECT_EQ("Frame limit exceeded: the script's calls hold too many variables", e.reason());
    }
    EXPECT_EQ(20, engine.call<int>("deep", 20));
}

TEST(ScriptGuardRails, AScriptCannotCatchAGuardRail)
{
    EXPECT_EQ("Step limit exceeded: the script ran too long",
              guardError("while (true) { try { while (true) { } } catch (e) { } }"));
    EXPECT_EQ("Call depth limit exceeded: the script recurses too deeply",
              guardError("def f() { try { f() } catch (e) { f() } }\nf()"));
}

// Every descent counts before it is taken: a call's arguments, an index, an
// assignment's right side as much as a parenthesis. The nesting ends them
// however deep they go, and the whole text is closed, so that it is the
// descent and not a missing bracket that fails. The step budget is the
// default one: reading a few megabytes of text costs steps too.
TEST(ScriptGuardRails, DeepNestingIsAParseErrorNotAStackOverflow)
{
    struct Nesting {
        const char* prefix;
        const char* open;
        const char* inner;
        const char* close;
    };
    const Nesting cases[] = {
        {"var x = ", "(", "1", ")"},
        {"var x = ", "[", "1", "]"},
        {"var x = ", "-", "1", ""},
        {"var x = ", "!", "true", ""},
        {"", "{", "", "}"},
        {"", "if (true) {", "", "}"},
        {"var f = ", "fun(){", "", "}"},
        {"def f(x) { x }\n", "f(", "1", ")"},
        {"var v = [0]\n", "v[", "0", "]"},
        {"var o = [0]\n", "o.size(", "", ")"},
        {"var x = 0\n", "x = ", "1", ""},
    };
    Limits limits = smallLimits();
    limits.maxSteps = Limits().maxSteps;
    for (int levels : {30000, 100000}) {
        for (const Nesting& c : cases) {
            std::string text = c.prefix;
            for (int i = 0; i < levels; ++i)
                text += c.open;
            text += c.inner;
            for (int i = 0; i < levels; ++i)
                text += c.close;
            EXPECT_EQ("Maximum nesting depth exceeded", guardError(text, limits)) << c.open << " x" << levels;
        }
    }
}

// Chains are long, not deep: an else-if chain and a sum of 10,000 links parse
// and run in an engine of the default limits, and so does a recursion 2,000
// calls deep.
TEST(ScriptGuardRails, LongChainsAndDeepRecursionRun)
{
    const int kLinks = 10000;
    std::string sum = "var x = 1";
    std::string elseIf = "var n = " + std::to_string(kLinks - 1) + "\nvar r = 0\nif (n == 0) { r = 1 }";
    for (int i = 0; i < kLinks; ++i) {
        sum += " + 1";
        elseIf += " else if (n == " + std::to_string(i + 1) + ") { r = " + std::to_string(i + 2) + " }";
    }
    Engine engine;
    EXPECT_EQ(kLinks + 1, engine.eval(sum + "\nx").i);
    EXPECT_EQ(kLinks, engine.eval(elseIf + " else { r = -1 }\nr").i);
    engine.eval("def depth(n) { if (n == 0) { return 0 } return depth(n - 1) + 1 }");
    EXPECT_EQ(2000, engine.call<int>("depth", 2000));
    // Deeper still: the depth limit ends it, or the stack's where frames are
    // large (under the sanitizers).
    try {
        engine.call<int>("depth", 1000000);
        ADD_FAILURE() << "no depth limit";
    } catch (const ScriptError& e) {
        EXPECT_TRUE(e.reason() == "Call depth limit exceeded: the script recurses too deeply" ||
                    e.reason() == "Stack limit exceeded: the script nests too deeply")
            << e.reason();
    }
}

// Hostile scripts, each small and scaled by its own loop, against an engine of
// the default limits: every one ends with its budget's message, which no
// catch can stop. The work inside library calls counts against the step
// budget, and so does every byte a value grows by; everything the values
// hold, against the memory budget. One test a case, so that each one's time
// shows on its own.
struct HostileScript {
    const char* name;
    const char* loop;
    const char* expected;
};

constexpr const char* kStepLimitText = "Step limit exceeded: the script ran too long";
constexpr const char* kMemory = "Memory limit exceeded: the script holds too much data";
constexpr const char* kTooLong = "String size limit exceeded";

const HostileScript kHostileScripts[] = {
    {"find", "while (true) { s.find(\"c\") }", kStepLimitText},
    {"findFreshNeedle", "while (true) { s.find(t + \"c\") }", kStepLimitText},
    {"rfind", "while (true) { s.rfind(\"c\") }", kStepLimitText},
    {"findFirstOf", "while (true) { s.find_first_of(t) }", kStepLimitText},
    {"equal", "while (true) { s == t }", kStepLimitText},
    {"substr", "while (true) { s.substr(0, 100000) }", kStepLimitText},
    {"contains", "while (true) { v.contains(-1) }", kStepLimitText},
    {"sum", "while (true) { v.sum() }", kStepLimitText},
    {"toString", "while (true) { to_string(v) }", kStepLimitText},
    {"toJson", "while (true) { to_json(v) }", kStepLimitText},
    {"fromJsonTrim", "while (true) { from_json(\"[1\" + s.substr(0, 0) + \"]\"); s.trim() }", kStepLimitText},
    {"pushBack", "var w = []\nwhile (true) { w.push_back(s) }", kMemory},
    {"mapInsert", "var m = Map()\nvar i = 0\nwhile (true) { m[to_string(i)] = s; ++i }", kMemory},
    {"doubling", "var w = [s]\nwhile (true) { w = [w, w] }", kMemory},
    {"caughtPushBack", "var w = []\nwhile (true) { try { w.push_back(s + \"\") } catch (e) { } }", kMemory},
    {"toStringTooLong", "var w = []\nfor (var i = 0; i < 200; ++i) { w.push_back(s) }\nto_string(w)", kTooLong},
    {"toJsonTooLong", "var w = []\nfor (var i = 0; i < 200; ++i) { w.push_back(s) }\nto_json(w)", kTooLong},
};

class HostileScripts : public ::testing::TestWithParam<HostileScript> { };

TEST_P(HostileScripts, EndOnTheirBudgets)
{
    // A long text and a long vector of numbers.
    const std::string text = std::string("var s = \"ab\"\nwhile (s.size() < 100000) { s += s }\nvar t = s\n"
                                         "var v = generate_range(1, 20000)\n") +
        GetParam().loop;
    Engine engine;
    try {
        engine.eval(text);
        ADD_FAILURE() << "no error: " << text;
    } catch (const ScriptError& e) {
        EXPECT_EQ(GetParam().expected, e.reason()) << text;
        EXPECT_TRUE(e.isFatal()) << text;
    }
    // The engine gives back what the failed run held.
    EXPECT_LT(engine.memoryUsed(), 64u << 10) << text;
}

INSTANTIATE_TEST_SUITE_P(ScriptGuardRails, HostileScripts, ::testing::ValuesIn(kHostileScripts),
                         [](const ::testing::TestParamInfo<HostileScript>& info) { return info.param.name; });

// The library's work is charged by what a call reads, not by the length of
// the text it reads in: a 400 KB text taken apart token by token fits.
TEST(ScriptGuardRails, ATextTakenApartTokenByTokenFitsTheBudget)
{
    Engine engine;
    EXPECT_EQ(100000,
              engine
                  .eval("var s = \"\"\nfor (var i = 0; i < 100000; ++i) { s += \"abc,\" }\n"
                        "var count = 0\nvar pos = 0\nwhile (pos < s.size()) {\n"
                        "  var next = s.find(\",\", pos)\n  s.substr(pos, next - pos)\n"
                        "  ++count\n  pos = next + 1\n}\ncount")
                  .i);
}

TEST(ScriptGuardRails, ScriptsTooLargeToParseEndWithTheirOwnMessages)
{
    Engine engine;
    std::string statements;
    while (statements.size() <= (4u << 20))
        statements += "var a = 1\n";
    try {
        engine.eval(statements);
        ADD_FAILURE() << "no size limit";
    } catch (const ScriptError& e) {
        EXPECT_EQ(0u, e.reason().find("Script size limit exceeded")) << e.reason();
    }
    // Within the size limit, a tree too large for the memory budget.
    std::string sum = "1";
    while (sum.size() < (4u << 20) - 2)
        sum += "+1";
    try {
        engine.eval(sum);
        ADD_FAILURE() << "no memory limit";
    } catch (const ScriptError& e) {
        EXPECT_EQ("Memory limit exceeded: the script is too large to parse", e.reason());
    }
    EXPECT_EQ(3, engine.eval("1 + 2").i);
}

TEST(ScriptGuardRails, LibraryErrorsGiveTheCallsPositionAndLongTextsAreCut)
{
    Engine engine;
    try {
        engine.eval("var s = \"abc\"\n\nvar t =   s.substr(10, 1)");
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(3, e.line()) << e.what();
        EXPECT_EQ(12, e.column()) << e.what();
    }
    try {
        engine.eval("var x = 1\n  throw(\"no\")");
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(2, e.line()) << e.what();
        EXPECT_EQ(3, e.column()) << e.what();
    }
    std::string name(1 << 20, 'n');
    try {
        engine.eval("var x = " + name);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_LT(e.reason().size(), 1100u);
        EXPECT_EQ(0u, e.reason().find("Can not find object: nnn"));
        EXPECT_EQ("[...]", e.reason().substr(e.reason().size() - 5));
    }
}

TEST(ScriptGuardRails, TheBudgetIsPerEvaluationAndPerCall)
{
    Engine engine(smallLimits());
    engine.eval("def spin(n) { var i = 0\nwhile (i < n) { ++i }\ni }");
    // Each call has the whole budget: many calls in a row all succeed.
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(20000, engine.call<int>("spin", 20000));
    EXPECT_THROW(engine.call<int>("spin", 1000000), ScriptError);
    // The engine is usable after a guard rail stopped it.
    EXPECT_EQ(3, engine.call<int>("spin", 3));
}

} // namespace
