// Sealed values open only with the key they were made with: the round trip
// under the account's key file, which is made private on first use; another
// account's key, a changed byte or a missing key give nothing; a key file
// that others could read or that is a link is not used.

#include "platform/DataProtection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using platform::DataProtection;

namespace {

class DataProtectionTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
};

TEST_F(DataProtectionTest, RoundTripUnderAPrivateKeyFileMadeOnFirstUse)
{
    DataProtection mine(dir.file("mine.key"));
    std::string sealed;
    ASSERT_TRUE(mine.protect("pa,ss wörd", &sealed));
    EXPECT_EQ(sealed.find("pa,ss"), std::string::npos);
    struct stat info { };
    ASSERT_EQ(::stat(dir.file("mine.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, static_cast<off_t>(DataProtection::KeySize));

    std::string clear;
    ASSERT_TRUE(DataProtection(dir.file("mine.key")).unprotect(sealed, &clear));
    EXPECT_EQ(clear, "pa,ss wörd");
    // A fresh nonce each time: equal passwords do not look equal.
    std::string again;
    ASSERT_TRUE(mine.protect("pa,ss wörd", &again));
    EXPECT_NE(again, sealed);
    std::string empty;
    ASSERT_TRUE(mine.protect("", &empty));
    ASSERT_TRUE(mine.unprotect(empty, &clear));
    EXPECT_EQ(clear, "");
}

TEST_F(DataProtectionTest, ValuesThatDoNotOpen)
{
    DataProtection mine(dir.file("mine.key"));
    DataProtection other(dir.file("other.key"));
    std::string sealed;
    ASSERT_TRUE(other.protect("secret", &sealed));
    std::string own;
    ASSERT_TRUE(mine.protect("x", &own));

    std::string clear = "unchanged";
    EXPECT_FALSE(mine.unprotect(sealed, &clear)) << "another account's key";
    std::string damaged = sealed;
    damaged[damaged.size() - 1] ^= 0x01;
    EXPECT_FALSE(other.unprotect(damaged, &clear)) << "a changed byte";
    EXPECT_FALSE(other.unprotect(sealed.substr(0, 10), &clear)) << "too short";
    EXPECT_FALSE(DataProtection(dir.file("none.key")).unprotect(sealed, &clear)) << "no key";
    EXPECT_NE(::access(dir.file("none.key").c_str(), F_OK), 0) << "opening never makes a key";
    EXPECT_EQ(clear, "unchanged");
}

TEST_F(DataProtectionTest, KeyFileOthersCouldReadOrALinkIsRefused)
{
    DataProtection mine(dir.file("mine.key"));
    std::string sealed;
    ASSERT_TRUE(mine.protect("secret", &sealed));
    std::string clear;

    ASSERT_EQ(::chmod(dir.file("mine.key").c_str(), 0644), 0);
    EXPECT_FALSE(mine.unprotect(sealed, &clear));
    EXPECT_FALSE(mine.protect("more", &sealed));
    ASSERT_EQ(::chmod(dir.file("mine.key").c_str(), 0600), 0);

    ASSERT_EQ(::symlink(dir.file("mine.key").c_str(), dir.file("link.key").c_str()), 0);
    EXPECT_FALSE(DataProtection(dir.file("link.key")).unprotect(sealed, &clear));
    EXPECT_TRUE(mine.unprotect(sealed, &clear));
}

} // namespace
