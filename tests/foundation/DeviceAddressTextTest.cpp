/*
 * Writes device addresses as text, reads them back and checks that no field is lost. The named
 * form is the server, a dot and the decimal address; the numbered form is one decimal number with
 * the connection id above the 32 bits of the address. A second test holds the texts the readers
 * have to refuse.
 */
#include "foundation/DeviceAddressText.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceAddressText, BothFormsReadBackAsWritten)
{
    struct Case {
        const char* server; // nullptr: the numbered form
        uint16_t connectionId;
        uint32_t address;
        const char* text;
    };
    // Connection 1 with address 5 gives 1 * 4294967296 + 5 = 4294967301. An empty server still
    // selects the named form, ".7"; only a null one selects the numbered form.
    const Case cases[] = {
        {"office", 0, 5, "office.5"},
        {"a.b.c", 0, 9, "a.b.c.9"}, // read back at the last dot
        {"", 0, 7, ".7"},
        {"hub", 0, 4294967295u, "hub.4294967295"},
        {nullptr, 1, 5, "4294967301"},
        {nullptr, 0, 7, "7"},
        {nullptr, 0xFFFF, 0xFFFFFFFFu, "281474976710655"},
    };
    for (const Case& c : cases) {
        const wxString text =
            c.server ? namedDeviceAddress(c.server, c.address) : numberedDeviceAddress(c.connectionId, c.address);
        EXPECT_EQ(text.utf8_string(), c.text);
        DeviceAddressText read;
        ASSERT_TRUE(readDeviceAddress(text, read)) << c.text;
        EXPECT_EQ(read.named, c.server != nullptr) << c.text;
        EXPECT_EQ(read.server.utf8_string(), c.server ? c.server : "") << c.text;
        EXPECT_EQ(read.address, c.address) << c.text;
        EXPECT_EQ(read.connectionId, c.server ? 0 : c.connectionId) << c.text;
    }
}

TEST(DeviceAddressText, RefusesWhatNoWriterMakes)
{
    // 4294967296 is one more than 32 bits hold, and the last text exceeds even 64 bits; neither
    // may wrap round to a valid address.
    for (const char* text :
         {"", "hub.", "hub.x", "hub.-1", "hub.+1", "hub. 1", "hub.4294967296", "12a", " 7", "99999999999999999999"}) {
        DeviceAddressText read;
        EXPECT_FALSE(readDeviceAddress(text, read)) << text;
    }
    DeviceAddressText read;
    EXPECT_FALSE(readNamedDeviceAddress("4294967301", read)) << "the numbered form is not a named one";
    // Bits above the 16 of the connection id are dropped, as the pipe always did.
    ASSERT_TRUE(readDeviceAddress("18446744073709551615", read));
    EXPECT_EQ(read.connectionId, 0xFFFF);
    EXPECT_EQ(read.address, 0xFFFFFFFFu);
}

} // namespace
