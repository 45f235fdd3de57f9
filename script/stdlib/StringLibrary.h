#pragma once
// String functions: size, substr, the find family, trims, to_int.

namespace script {

class Registrar;

class StringLibrary {
public:
    static void install(Registrar& engine);
};

} // namespace script
