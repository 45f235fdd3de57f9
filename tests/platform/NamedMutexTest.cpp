// The named mutex stand-in: a lock file held with flock.

#include "platform/NamedMutex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::NamedMutex;

// Creates mutexes of equal and different names side by side: a taken name still yields an object,
// but one that does not hold the lock, with kAlreadyExists as the error.
TEST(NamedMutex, SecondCreateSeesItExistsUntilTheFirstIsGone)
{
    testing_support::TempDir dir;
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
    unsigned long error = 0;
    auto first = NamedMutex::create("QXCLIENT_SERVICE_GUI_RUNNING", &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(first->held());

    auto second = NamedMutex::create("QXCLIENT_SERVICE_GUI_RUNNING", &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(error, NamedMutex::kAlreadyExists);
    EXPECT_FALSE(second->held());

    auto other = NamedMutex::create("ANOTHER_NAME", &error);
    EXPECT_EQ(error, 0u);

    // The second object is still alive here, so the third can hold the name only because a
    // non-holder does not keep it taken.
    first.reset();
    auto third = NamedMutex::create("QXCLIENT_SERVICE_GUI_RUNNING", &error);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(third->held());

    // A name with a slash and an empty one yield no object at all.
    EXPECT_FALSE(NamedMutex::create("a/b", &error));
    EXPECT_FALSE(NamedMutex::create("", &error));
}
