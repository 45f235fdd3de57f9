#pragma once
// Conversions, type tests, errors and throw, print, JSON.

namespace script {

class Engine;

class ConversionLibrary {
public:
    static void install(Engine& engine);
};

} // namespace script
