#pragma once
// Vector, Map and Pair functions.

namespace script {

class Registrar;

class ContainerLibrary {
public:
    static void install(Registrar& engine);
};

} // namespace script
