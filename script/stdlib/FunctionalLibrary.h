#pragma once
// Functions over Vectors that take functions: map, filter, foldl and kin.

namespace script {

class Registrar;

class FunctionalLibrary {
public:
    static void install(Registrar& engine);
};

} // namespace script
