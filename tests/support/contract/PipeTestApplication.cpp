/*
 * Points ZR_PLATFORM_ROOT into the object's own temporary folder and lets a listener detach only
 * while it is the attached one.
 */
#include "tests/support/contract/PipeTestApplication.h"

#include <cstdlib>

namespace testing_support {

PipeTestApplication::PipeTestApplication()
{
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
}

void PipeTestApplication::detachUseRequestListener(UseRequestListener* listener)
{
    // A late detach by an earlier listener leaves its successor in place.
    if (useRequestListener == listener)
        useRequestListener = nullptr;
}

} // namespace testing_support
