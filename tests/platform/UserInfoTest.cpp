/*
 * Checks the full-name lookup against the running user's own account entry, and that setUserInfo
 * swaps the process-wide backend and, given nullptr, brings the system one back.
 */
#include "platform/UserInfo.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(UserInfo, SystemBackendReadsTheAccountDatabase)
{
    platform::setUserInfo(nullptr);
    const struct passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    std::string gecos = self->pw_gecos ? self->pw_gecos : "";
    // The full name is the GECOS text up to the first comma: "Test User,Room 4" gives "Test User".
    // Without a comma find returns npos, so the whole text counts.
    std::string expected = gecos.substr(0, gecos.find(','));

    std::string name = "unset";
    EXPECT_TRUE(platform::userInfo().fullName(self->pw_name, &name));
    EXPECT_EQ(name, expected);

    name = "unset";
    EXPECT_FALSE(platform::userInfo().fullName("no-such-account-zr", &name));
    EXPECT_FALSE(platform::userInfo().fullName("", &name));
    EXPECT_EQ(name, "unset");
}

TEST(UserInfo, InstalledBackendReplacesTheSystemOne)
{
    struct Refusing : platform::UserInfo {
        bool fullName(const std::string&, std::string*) override { return false; }
    } refusing;
    const struct passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    std::string name;
    platform::setUserInfo(&refusing);
    EXPECT_FALSE(platform::userInfo().fullName(self->pw_name, &name));
    platform::setUserInfo(nullptr);
    EXPECT_TRUE(platform::userInfo().fullName(self->pw_name, &name));
}

} // namespace
