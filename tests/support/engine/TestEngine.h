#pragma once
// The engine over the test's application object, with its configuration in
// a file of its own and ZR_PLATFORM_ROOT pointing into the same folder.

#include "engine/LocalApplication.h"
#include "drivers/DriverInstaller.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

class TestEngine : public LocalApplication {
public:
    TestEngine();
    ~TestEngine() override;
    const TempDir& folder() const { return dir; }

private:
    TempDir dir;
    DriverInstaller installer{*this};
};

} // namespace testing_support
