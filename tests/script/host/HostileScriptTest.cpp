// Scripts written to freeze the client: exceptions thrown and caught in a
// loop, texts that take long to parse. Each ends on the engine's budget of
// steps, and the budget is charged what the work costs, so that the number
// of passes a loop makes before it ends is bounded by what each one takes.

#include "script/Engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using script::Engine;
using script::Limits;
using script::ScriptError;

namespace {

constexpr const char* kSteps = "Step limit exceeded: the script ran too long";
constexpr const char* kTooLargeToParse = "Memory limit exceeded: the script is too large to parse";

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
    EXPECT_GT(passes, 100);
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
    // Its tree takes more than the default memory budget.
    Limits limits;
    limits.maxMemoryBytes = 1u << 30;
    Engine engine(limits);
    EXPECT_EQ(-1, engine.eval(text + last).i);
    Engine bounded;
    EXPECT_EQ(kTooLargeToParse, failure(bounded, text + last));
}

// Under the sanitizers the process's memory is the sanitizer's shadow and
// quarantine first: the peaks are compared in the optimised tree only. (The
// script's tests stand apart from the program's test support.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The hostile scripts of a whole table, each run by the script tool
// (zr-script) in a process of its own under the C locale: each ends with its
// error, and the process's peak resident memory stays near the engine's
// budget (256 MiB), under 300 MB. A child's peak counts the memory of the
// process that forked it, so the table runs in test processes of its own
// (script.PeakMemory's) that have allocated nothing else.

std::string nestedText(const std::string& prefix, const char* open, const char* inner, const char* close, int levels)
{
    std::string text = prefix;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

std::string elseIfChain(size_t bytes)
{
    std::string text = "var n = -1\nvar r = 0\nif (n == 0) { r = 1 }";
    for (int link = 1; text.size() + 40 < bytes; ++link)
        text += " else if (n == " + std::to_string(link) + ") { r = n }";
    return text + " else { r = -1 }\nr";
}

// What the tool wrote on its error output, and its peak resident memory in
// KiB.
std::pair<std::string, long> runAlone(const std::string& text)
{
    char path[] = "/tmp/zr-hostile-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return {"no file", 0};
    const bool wrote = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(file);
    int out[2];
    if (!wrote || pipe(out) != 0)
        return {"no file", 0};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("LC_ALL", "C", 1);
        execl(ZR_SCRIPT_TOOL, ZR_SCRIPT_TOOL, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    struct rusage usage { };
    wait4(child, &status, 0, &usage);
    unlink(path);
    return {report, usage.ru_maxrss};
}

// The table's cases, each text made when its case runs, so that the test
// process holds one at a time.
struct HostileCase {
    const char* name;
    std::function<std::string()> text;
    const char* expected;
};

const std::vector<HostileCase>& hostileCases()
{
    static const char* const nesting = "Maximum nesting depth exceeded";
    static const char* const memory = "Memory limit exceeded: the script holds too much data";
    static const std::string fourMillion = "var v = []\nfor (var i = 0; i < 4000000; ++i) { v.push_back(i) }\n";
    static const std::string longText = "var s = \" \"\nwhile (s.size() < 100000) { s += s }\ns = s + \"x\" + s\n";
    auto fixed = [](std::string text) { return [text] { return text; }; };
    static const std::vector<HostileCase> cases = {
        {"calls 30k", [] { return nestedText("def f(x) { x }\n", "f(", "1", ")", 30000); }, nesting},
        {"calls 100k", [] { return nestedText("def f(x) { x }\n", "f(", "1", ")", 100000); }, nesting},
        {"brackets 30k", [] { return nestedText("var v = [0]\n", "v[", "0", "]", 30000); }, nesting},
        {"brackets 100k", [] { return nestedText("var v = [0]\n", "v[", "0", "]", 100000); }, nesting},
        {"throw loop", fixed("while (true) { try { throw(1) } catch (e) { } }"), kSteps},
        {"index loop", fixed("var v = [1]\nwhile (true) { try { v[5] } catch (e) { } }"), kSteps},
        {"conversion loop", fixed("var s = \"x\"\nwhile (true) { try { int(s) } catch (e) { } }"), kSteps},
        {"else-if 100k links", [] { return elseIfChain(3u << 20) + "\nwhile (true) { }"; }, kSteps},
        {"else-if 4 MiB", [] { return elseIfChain(4u << 20); }, kTooLargeToParse},
        {"from_json loop",
         fixed("var s = \"[\"\nfor (var i = 0; i < 100000; ++i) { s += \"1,\" }\ns += \"1]\"\n"
               "while (true) { from_json(s) }"),
         kSteps},
        {"trim loop", fixed(longText + "while (true) { s.trim() }"), kSteps},
        {"filter loop", fixed("var v = generate_range(1, 100000)\nwhile (true) { v.filter(fun(x) { true }) }"), kSteps},
        {"4M elements", fixed(fourMillion + "while (true) { }"), kSteps},
        {"4M elements copied", fixed(fourMillion + "var w = v"), memory},
        {"4M elements mapped", fixed(fourMillion + "var w = v.map(fun(x) { x })"), memory},
        {"non-ASCII under C",
         fixed("var s = \"Caf\xc3\xa9 \xe9t\xe9\"\nif (s.size() != 9) { throw(s) }\nwhile (true) { }"), kSteps},
    };
    return cases;
}

// One test a case, so that the table can be dealt out to several processes
// (script.PeakMemory's shards): under a sanitizer a case is a minute's work.
class HostileScriptPeak : public ::testing::TestWithParam<size_t> { };

TEST_P(HostileScriptPeak, EndsWithinTheMemoryBudget)
{
#if defined(__SANITIZE_THREAD__)
    // The script tool runs one thread: the thread checker has nothing to
    // look at there, and its shadow makes the table minutes long.
    GTEST_SKIP() << "single-threaded runs of the script tool";
#endif
    const HostileCase& c = hostileCases()[GetParam()];
    const auto [report, peakKiB] = runAlone(c.text());
    EXPECT_NE(report.find(std::string("Error: \"") + c.expected + "\""), std::string::npos) << c.name << ": " << report;
    if (!kSanitized) {
        EXPECT_LT(peakKiB * 1024, 300'000'000) << c.name;
    }
}

std::string caseName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string name = hostileCases()[info.param].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(ScriptPeakMemory, HostileScriptPeak, ::testing::Range<size_t>(0, hostileCases().size()),
                         caseName);

} // namespace
