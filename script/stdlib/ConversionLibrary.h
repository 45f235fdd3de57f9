#pragma once
// Conversions, type tests, errors and throw, print, JSON.

namespace script {

class Registrar;

class ConversionLibrary {
public:
    static void install(Registrar& engine);
};

} // namespace script
