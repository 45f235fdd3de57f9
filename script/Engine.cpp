#include "script/Engine.h"

#include "script/parse/Parser.h"
#include "script/stdlib/StandardLibrary.h"

#include <new>

namespace script {

Engine::Engine(Limits limits) : Registrar(std::make_unique<Evaluator>(limits))
{
    StandardLibrary::install(*this);
}

Engine::~Engine() = default;

Value Engine::eval(const std::string& text, const std::string& fileName)
{
    const Limits& limits = ev_->limits();
    if (text.size() > limits.maxScriptBytes)
        throw ScriptError::fatal("Script size limit exceeded: the script is " + std::to_string(text.size()) +
                                 " bytes, at most " + std::to_string(limits.maxScriptBytes) + " are run");
    std::shared_ptr<Program> program;
    try {
        Parser parser(ev_->names(), limits.maxNesting, limits.maxMemoryBytes);
        program = parser.parse(text, fileName);
    } catch (const std::bad_alloc&) {
        throw ScriptError::fatal("Out of memory");
    }
    return ev_->run(program)->v;
}

} // namespace script
