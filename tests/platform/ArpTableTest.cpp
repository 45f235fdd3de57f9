/*
 * Checks how ARP table text in the layout of Linux's /proc/net/arp becomes rows, and how reading
 * it from a file reports errors. The path override and the injected failure are static state of
 * ArpTable that outlasts a call, so the second test undoes both.
 */
#include "platform/ArpTable.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>

namespace {

TEST(ArpTable, RowsTakeTheirTypeFromTheFlagsAndSkipMalformedLines)
{
    // Flags 0x2 give Dynamic, 0x6 Static and 0x0 Invalid with length 0. Of seven lines three drop
    // out: a bad IP address, a "zz" in the hardware address and a line cut short. The eight-byte
    // address is kept whole.
    const std::string text = "IP address       HW type     Flags       HW address            Mask     Device\n"
                             "192.0.2.1        0x1         0x2         02:fc:00:00:00:05     *        eth0\n"
                             "192.0.2.2        0x1         0x6         AA:bb:cc:dd:ee:ff     *        eth1\n"
                             "192.0.2.3        0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                             "not-an-address   0x1         0x2         02:fc:00:00:00:06     *        eth0\n"
                             "192.0.2.4        0x1         0x2         02:fc:zz:00:00:06     *        eth0\n"
                             "192.0.2.5        0x1\n"
                             "192.0.2.6        0x20        0x2         80:00:02:08:fe:80:00:00     *        ib0\n";
    std::vector<platform::ArpRow> rows = platform::ArpTable::parse(text);
    // Also guards the loop, which indexes the four expected entries by row.
    ASSERT_EQ(rows.size(), 4u);
    struct Expected {
        const char* ip;
        uint32_t type;
        uint32_t length;
        uint8_t first;
    };
    const Expected expected[] = {
        {"192.0.2.1", platform::ArpRow::Dynamic, 6, 0x02},
        {"192.0.2.2", platform::ArpRow::Static, 6, 0xAA},
        {"192.0.2.3", platform::ArpRow::Invalid, 0, 0},
        {"192.0.2.6", platform::ArpRow::Dynamic, 8, 0x80},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        char ip[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &rows[i].ipv4, ip, sizeof ip);
        EXPECT_STREQ(ip, expected[i].ip);
        EXPECT_EQ(rows[i].type, expected[i].type) << ip;
        EXPECT_EQ(rows[i].physicalLength, expected[i].length) << ip;
        EXPECT_EQ(rows[i].physical[0], expected[i].first) << ip;
    }
}

TEST(ArpTable, ReadsTheOverrideAndReportsFailures)
{
    testing_support::TempDir dir;
    std::ofstream(dir.file("arp")) << "header\n10.0.0.1 0x1 0x2 01:02:03:04:05:06 * eth0\n";
    platform::ArpTable::setPathOverride(dir.file("arp"));
    std::vector<platform::ArpRow> rows;
    EXPECT_EQ(platform::ArpTable::read(rows), 0);
    EXPECT_EQ(rows.size(), 1u);

    // The file is still readable, so the error can only come from the injection. The row of the
    // former read must be gone.
    platform::ArpTable::injectFailure(platform::ArpTable::ErrorNoData);
    EXPECT_EQ(platform::ArpTable::read(rows), platform::ArpTable::ErrorNoData);
    EXPECT_TRUE(rows.empty());
    // Left on, it would hide the missing file's own error below.
    platform::ArpTable::injectFailure(0);

    platform::ArpTable::setPathOverride(dir.file("missing"));
    EXPECT_EQ(platform::ArpTable::read(rows), platform::ArpTable::ErrorFileNotFound);
    platform::ArpTable::clearPathOverride();
    EXPECT_EQ(platform::ArpTable::path(), "/proc/net/arp");
}

} // namespace
