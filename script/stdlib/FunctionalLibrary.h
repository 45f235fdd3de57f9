#pragma once
// Functions over Vectors that take functions: map, filter, foldl and kin.

namespace script {

class Engine;

class FunctionalLibrary {
public:
    static void install(Engine& engine);
};

} // namespace script
