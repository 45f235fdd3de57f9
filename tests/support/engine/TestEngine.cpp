/*
 * Sets the platform folder and the configuration path before loading the configuration, so that
 * the load uses the test's own file.
 */
#include "tests/support/engine/TestEngine.h"

#include <cstdlib>

namespace testing_support {

TestEngine::TestEngine() : LocalApplication(appObject())
{
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
    configPath = dir.file("zrui-test.ini");
    initializeAndLoadConfig();
    driverInstallation = &installer;
}

TestEngine::~TestEngine()
{
    // Runs before the members are destroyed, so the temporary folder still exists while the
    // configuration closes.
    closeConfig();
}

} // namespace testing_support
