#pragma once
// The functions every engine starts with: strings, containers, conversions
// and type tests, the functional helpers, JSON, print and throw.

namespace script {

class Registrar;

class StandardLibrary {
public:
    static void install(Registrar& engine);
};

} // namespace script
