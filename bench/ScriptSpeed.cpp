// The script engine against Python 3 on the same three programs, and the
// parse time of a 200 KB script, warm and as the first parse of a process.
//
// Fairness: a script case times the parse and the run of its program in a
// fresh engine. A Python case starts python3 once per iteration, and the
// program times its own CPU time (process_time) around the same work, after
// Python has compiled it: interpreter start-up and compilation are left out
// of the Python figure (and the script figure includes its parse, which is
// tiny). On a loaded machine compare the Python figure with the script
// case's CPU column: both are then CPU time.
// Both sides use the same algorithm: the language has no split, so the
// tokens are found with find and substr in both.

#include "script/Engine.h"
#include "script/parse/Parser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The yardstick: Debian's CPython, by its full path, not whichever python3
// comes first on the path.
constexpr const char* kPython = "/usr/bin/python3";

struct Program {
    const char* name;
    const char* script;
    const char* python;
};

const Program kPrograms[] = {
    {"fib25",
     "def fib(n) { if (n < 2) { return n } return fib(n - 1) + fib(n - 2) }\n"
     "var r = fib(25)\n",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "def run():\n"
     "    return fib(25)\n"},
    {"string100k",
     "var s = \"\"\n"
     "for (var i = 0; i < 25000; ++i) { s += \"abc,\" }\n"
     "var count = 0\n"
     "var pos = 0\n"
     "var n = s.size()\n"
     "while (pos < n) {\n"
     "  var next = s.find(\",\", pos)\n"
     "  var token = s.substr(pos, next - pos)\n"
     "  count += 1\n"
     "  pos = next + 1\n"
     "}\n",
     "def run():\n"
     "    s = ''\n"
     "    for i in range(25000):\n"
     "        s += 'abc,'\n"
     "    count = 0\n"
     "    pos = 0\n"
     "    n = len(s)\n"
     "    while pos < n:\n"
     "        nxt = s.find(',', pos)\n"
     "        token = s[pos:nxt]\n"
     "        count += 1\n"
     "        pos = nxt + 1\n"
     "    return count\n"},
    {"map100k",
     "var m = Map()\n"
     "for (var i = 0; i < 100000; ++i) { m[to_string(i)] = i }\n"
     "var total = 0l\n"
     "for (var i = 0; i < 100000; ++i) { total += m[to_string(i)] }\n",
     "def run():\n"
     "    m = {}\n"
     "    for i in range(100000):\n"
     "        m[str(i)] = i\n"
     "    total = 0\n"
     "    for i in range(100000):\n"
     "        total += m[str(i)]\n"
     "    return total\n"},
};

void scriptCase(benchmark::State& state, const Program* p)
{
    for (auto _ : state) {
        script::Engine engine;
        benchmark::DoNotOptimize(engine.eval(p->script));
    }
}

// Runs the program once in python3 and returns the seconds it measured.
double pythonSeconds(const Program* p)
{
    std::string code = std::string(p->python) +
        "import time\n"
        "t = time.process_time()\n"
        "run()\n"
        "print(time.process_time() - t)\n";
    std::string quoted;
    for (char c : code)
        quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    std::string command = std::string(kPython) + " -c '" + quoted + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[64] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe.get()))
        return -1;
    return std::atof(line);
}

void pythonCase(benchmark::State& state, const Program* p)
{
    for (auto _ : state) {
        double seconds = pythonSeconds(p);
        if (seconds < 0) {
            state.SkipWithError("/usr/bin/python3 did not run");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// About 200 KB of script: functions with the statements scripts use.
std::string largeScript()
{
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i) {
        std::string n = std::to_string(i);
        text += "// handler " + n +
            "\n"
            "def handler" +
            n +
            "(name, value) {\n"
            "  var result = [\"name\": name, \"index\": " +
            n +
            "]\n"
            "  if (value > " +
            n +
            " && name != \"skip\") {\n"
            "    result[\"text\"] = \"value ${value} of " +
            n +
            "\"\n"
            "  } else {\n"
            "    for (var i = 0; i < 10; ++i) { result[\"n\"] = i * 2 + value % 3 }\n"
            "  }\n"
            "  try { Log(to_json(result)) } catch (e) { LogError(e.what()) }\n"
            "  return result.size()\n"
            "}\n";
    }
    return text;
}

void parseCase(benchmark::State& state)
{
    std::string text = largeScript();
    for (auto _ : state) {
        script::Interner names;
        script::Parser parser(names, script::Parser::Budget());
        std::shared_ptr<script::Program> program = parser.parse(text, "__EVAL__");
        benchmark::DoNotOptimize(program.get());
        // Freeing the tree is not part of parsing it.
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

// The first parse in a fresh process, as a dialog's first script has it: the
// child (this program with --first-parse) prints the seconds that one parse
// took, the pages its tree and names touch for the first time included.
int firstParse()
{
    std::string text = largeScript();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    script::Interner names;
    script::Parser parser(names, script::Parser::Budget());
    std::shared_ptr<script::Program> program = parser.parse(text, "__EVAL__");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    // CPU time, the kernel's work on first-touch faults included, so that a
    // loaded machine does not count others' time; the faults for a reader
    // of the child alone.
    std::printf("%.9f\n",
                seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                    seconds(before.ru_stime));
    std::fprintf(stderr, "faults %ld\n", after.ru_minflt - before.ru_minflt);
    return program ? 0 : 1;
}

void firstParseCase(benchmark::State& state)
{
    for (auto _ : state) {
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            state.SkipWithError("no path to this program");
            return;
        }
        std::string command = std::string("'") + self + "' --first-parse";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char line[64] = {};
        if (!pipe || !std::fgets(line, sizeof line, pipe.get())) {
            state.SkipWithError("the child did not run");
            return;
        }
        state.SetIterationTime(std::atof(line));
    }
}

// The parse runs first, in a fresh heap as a dialog's set-up has it: after
// the Map case has freed its 100,000 entries, the same parse measures several
// times slower, all of it in malloc (the tree is one allocation per node).
void registerAll()
{
    benchmark::RegisterBenchmark("script/parse200KB", parseCase)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("script/parse200KB_firstInProcess", firstParseCase)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10);
    for (const Program& p : kPrograms) {
        benchmark::RegisterBenchmark((std::string("script/") + p.name).c_str(), scriptCase, &p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("python3/") + p.name).c_str(), pythonCase, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--first-parse")
        return firstParse();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
