// Reading the embedded INF's DriverVer line into the date and version forms
// that the device set-up interface reports for an installed driver.

#include "foundation/Resources.h"
#include "foundation/DriverVersion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Checks how the text of a DriverVer line is cut out of an INF and how its date and version become
// 64-bit numbers that can be compared. This helper builds the expected version with the first
// number in the top 16 bits. It does not mask its arguments, so each must stay below 65536 or it
// would run into its neighbour.
uint64_t version(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    return a << 48 | b << 32 | c << 16 | d;
}

TEST(DriverVersionTest, DriverVerLineIsTheTextAfterItsFirstEquals)
{
    EXPECT_EQ(parseDriverVer(getResource("qxusb3hc.inf")), " 11/16/2018,18.14.47.98");
    EXPECT_EQ(parseDriverVer(getResource("qxhcd.inf")), "09/30/2017,21.40.45.937");
    // "DriverVersion" counts because only the start of the line is compared, an indented line does
    // not, and a line without an equals sign is returned whole.
    const struct {
        const char* inf;
        const char* value;
    } cases[] = {
        {"[Version]\r\nClass=USB\r\n", ""},
        {"[Version]\nDriverVersion=1/2/2003,1.2.3.4\n", "1/2/2003,1.2.3.4"},
        {"  DriverVer=1/2/2003,1.2.3.4\nDriverVer=5/6/2007,5.6.7.8\n", "5/6/2007,5.6.7.8"},
        {"DriverVer 1/2/2003\n", "DriverVer 1/2/2003"},
        {"DriverVer=a=b\n", "a=b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDriverVer(c.inf), c.value) << c.inf;
}

TEST(DriverVersionTest, DatesBecomeFileTimesAtMidnight)
{
    testing_support::LogCapture logs;
    // File times count 100-nanosecond steps from 1 January 1601, so that date gives 0 and one day
    // is 864000000000.
    EXPECT_EQ(wxStringDateToFILETIME(" 11/16/2018"), 131868000000000000ull);
    EXPECT_EQ(wxStringDateToFILETIME("09/30/2017"), 131512032000000000ull);
    EXPECT_EQ(wxStringDateToFILETIME("1/1/1601"), 0ull);
    EXPECT_EQ(wxStringDateToFILETIME("2/29/2020"), wxStringDateToFILETIME("3/1/2020").value() - 864000000000ull);
    EXPECT_TRUE(wxStringDateToFILETIME(" +3/ 4/2020").has_value()) << "blanks and a sign before a number";
    for (const char* refused : {"2/29/2019", "13/1/2020", "0/1/2020", "1/32/2020", "1/1/1600", "1/1", "", "a/b/c"}) {
        // Cleared so that each refused date has to log its own error.
        logs.clear();
        EXPECT_FALSE(wxStringDateToFILETIME(refused).has_value()) << refused;
        EXPECT_TRUE(logs.contains("SystemTimeToFileTime error,  The parameter is incorrect. (0x00000057)")) << refused;
    }
}

TEST(DriverVersionTest, VersionsTakeSixteenBitsPerNumber)
{
    EXPECT_EQ(parseDriverVersion("18.14.47.98"), version(18, 14, 47, 98));
    EXPECT_EQ(parseDriverVersion("21.40.45.937"), version(21, 40, 45, 937));
    // Only the low 16 bits are kept: 65537 becomes 1 and nothing carries into the 3.
    EXPECT_EQ(parseDriverVersion("1.2.3.65537"), version(1, 2, 3, 1));
    EXPECT_EQ(parseDriverVersion("1.2"), version(1, 2, 0, 0));
    EXPECT_EQ(parseDriverVersion("x.y.z.w"), 0u);
    EXPECT_GT(parseDriverVersion("21.40.45.937"), parseDriverVersion("21.40.45.936"));
}

} // namespace
