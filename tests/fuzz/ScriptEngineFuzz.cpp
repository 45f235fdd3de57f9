// The script engine over arbitrary text: parse, evaluation and a call by
// name, with the guard rails at small limits so that every input ends fast.
// The steps allow a 64 KiB text to be read whole (a step a token), so that
// inputs reach the parser's deepest nesting.

#include "script/Engine.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

script::Limits smallLimits()
{
    script::Limits l;
    l.maxSteps = 200000;
    l.maxCallDepth = 40;
    l.maxStringBytes = 4096;
    l.maxContainerSize = 1024;
    l.maxNesting = 64;
    l.maxStackBytes = 1 << 20;
    l.maxMemoryBytes = 16u << 20;
    l.maxScriptBytes = 1u << 16;
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::ostream discard(nullptr);
    script::Engine engine(smallLimits());
    engine.evaluator().setOutput(discard);
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        engine.eval(text);
    } catch (const script::ScriptError&) { }
    try {
        engine.call("f", std::string("x"), 1);
    } catch (const script::ScriptError&) { }
    return 0;
}
