/*
 * Passes the limits to a new evaluator held by the base, then installs the standard library before
 * any eval.
 */
#include "script/Engine.h"

#include "script/stdlib/StandardLibrary.h"

namespace script {

Engine::Engine(Limits limits) : Registrar(std::make_unique<Evaluator>(limits))
{
    StandardLibrary::install(*this);
}

Engine::~Engine() = default;

Value Engine::eval(const std::string& text, const std::string& fileName)
{
    return ev_->evalText(text, fileName)->v;
}

} // namespace script
