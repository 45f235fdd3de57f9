#pragma once
// Vector, Map and Pair functions.

namespace script {

class Engine;

class ContainerLibrary {
public:
    static void install(Engine& engine);
};

} // namespace script
