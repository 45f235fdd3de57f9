#pragma once
// What the test runner adds to an engine: exit and the assertions, which end
// the process at once so that no script-level try can hide a failure.

namespace script {

class Engine;

class TestHelpers {
public:
    static void install(Engine& engine);
};

} // namespace script
