#pragma once
// String functions: size, substr, the find family, trims, to_int.

namespace script {

class Engine;

class StringLibrary {
public:
    static void install(Engine& engine);
};

} // namespace script
