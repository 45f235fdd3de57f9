#pragma once
// The functions every engine starts with: strings, containers, conversions
// and type tests, the functional helpers, JSON, print and throw.

namespace script {

class Engine;

class StandardLibrary {
public:
    static void install(Engine& engine);
};

} // namespace script
