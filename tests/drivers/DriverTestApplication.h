#pragma once
// The drivers' tests run over the contract's test application: the installer
// needs only the contract and the platform root, which is a folder of the
// test's own (ZR_PLATFORM_ROOT). Its texts for the person become log
// records, as in the service shape, so that a test reads them with the rest
// of the log.

#include "tests/support/TestSupport.h"
#include "tests/support/contract/InMemoryApplication.h"

#include <cstdlib>

namespace testing_support {

class DriverTestApplication : public InMemoryApplication {
public:
    DriverTestApplication()
    {
        ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
        isService = true;
    }

    const TempDir& folder() const { return dir; }

private:
    TempDir dir;
};

} // namespace testing_support
