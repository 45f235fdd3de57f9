#include "script/Engine.h"

#include "script/parse/Parser.h"
#include "script/stdlib/StandardLibrary.h"

namespace script {

Engine::Engine(Limits limits) : ev_(std::make_unique<Evaluator>(limits))
{
    StandardLibrary::install(*this);
}

Engine::~Engine() = default;

Value Engine::eval(const std::string& text, const std::string& fileName)
{
    Parser parser(ev_->names(), ev_->limits().maxNesting);
    std::shared_ptr<Program> program = parser.parse(text, fileName);
    return ev_->run(program)->v;
}

} // namespace script
