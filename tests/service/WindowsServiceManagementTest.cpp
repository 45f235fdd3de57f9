// The service management's own rules: the poll interval of its waits and the
// printed form of the registered command line.

#include "service/WindowsServiceManagement.h"

#include <gtest/gtest.h>

TEST(ServiceWaitInterval, ATenthOfTheHintBetweenOneAndTenSeconds)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 1000}, {3000, 1000}, {10000, 1000}, {25000, 2500}, {100000, 10000}, {0xFFFFFFFFu, 10000},
    };
    for (const auto& [hint, interval] : cases)
        EXPECT_EQ(serviceWaitInterval(hint), interval) << hint;
}

TEST(ServiceCommandLineText, QuotesTheProgramAndThePaths)
{
    EXPECT_EQ(serviceCommandLineText({"/opt/zr ui/zrui", "-n"}), "\"/opt/zr ui/zrui\" -n");
    EXPECT_EQ(serviceCommandLineText({"/z", "-n", "--admin", "-e", "--log=/var/a b.log", "--config=/c.ini"}),
              "\"/z\" -n --admin -e --log=\"/var/a b.log\" --config=\"/c.ini\"");
    EXPECT_EQ(serviceCommandLineText({"/z", "-n", "--log=OSEventLog"}), "\"/z\" -n --log=\"OSEventLog\"");
}
