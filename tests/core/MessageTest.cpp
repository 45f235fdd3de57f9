/*
 * Pins the byte layout of the message header and the contents of the message type table. A header
 * is 33 bytes: the type at 0, reserved bytes at 1, the request context at 5, the address at 25 and
 * the payload length at 29, the last two little endian. The cases build messages through the
 * allocating functions and then read raw bytes, so a change on both the writing and the reading
 * side still shows. The table cases look codes up one by one and also walk the whole table.
 */
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(MessageHeader, FieldsSitAtTheirOffsetsLittleEndian)
{
    // The address has four different bytes, so a swapped order cannot pass unnoticed.
    msg::Ptr m(msg::allocate(MSG_BIND, 4, 0x04030201));
    ASSERT_TRUE(m);
    const uint8_t* b = m.get();
    EXPECT_EQ(b[0], 25);
    // reserved and request context: zero in our own messages
    for (size_t i = 1; i < 25; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
    EXPECT_EQ(b[25], 0x01);
    EXPECT_EQ(b[26], 0x02);
    EXPECT_EQ(b[27], 0x03);
    EXPECT_EQ(b[28], 0x04);
    EXPECT_EQ(b[29], 4);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
    EXPECT_EQ(b[32], 0);
    for (size_t i = 33; i < 37; ++i)
        EXPECT_EQ(b[i], 0) << "payload byte " << i;
    EXPECT_EQ(msg::totalLength(b), 37u);
    EXPECT_EQ(msg::address(b), 0x04030201u);

    // Only the length field changes; the block keeps its 37 bytes, so the payload must not be read
    // by this length.
    msg::setPayloadLength(m.get(), 0xA1B2C3D4);
    EXPECT_EQ(b[29], 0xD4);
    EXPECT_EQ(b[32], 0xA1);
    // a wild payload length does not wrap the total
    EXPECT_EQ(msg::totalLength(b), 33ull + 0xA1B2C3D4ull);
}

TEST(MessageHeader, CompletionCopiesRequestContextAndAddressOnly)
{
    msg::Ptr request(msg::allocate(MSG_ISO, 8, 0x11223344));
    // Fills all 33 + 8 bytes with distinct values from 0x80 to 0xA8, the type and length fields
    // included, so a byte copied from the wrong place is recognisable.
    for (size_t i = 0; i < 41; ++i)
        request.get()[i] = static_cast<uint8_t>(0x80 + i);
    msg::Ptr answer(msg::allocate(MSG_ISO_ACK, 2));
    msg::copyEcho(answer.get(), request.get());
    EXPECT_EQ(answer.get()[0], MSG_ISO_ACK);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(answer.get()[i], 0) << "reserved byte " << i;
    // 20 bytes of request context and 4 of address, offsets 5 to 28. The length field right behind
    // them must stay the answer's own.
    EXPECT_EQ(std::memcmp(answer.get() + 5, request.get() + 5, 24), 0);
    EXPECT_EQ(msg::payloadLength(answer.get()), 2u);
}

TEST(MessageTypes, TableHasEveryCodeOnceInOrderWithItsName)
{
    struct Expected {
        uint8_t code;
        const char* name;
    };
    // A sample across the table, including the ones with gaps around them.
    const Expected samples[] = {
        {0, "MSG_LOGIN"},
        {1, "MSG_LOGIN_ACK"},
        {3, "MSG_HUB_LOGIN"},
        {9, "MSG_CLIENT_READY"},
        {16, "MSG_DEVICE_INFO"},
        {25, "MSG_BIND"},
        {37, "MSG_ISO_ACK"},
        {38, "MSG_RELEASE_ADDRESSES"},
        {39, "MSG_BIND_ACK"},
        {45, "MSG_TEXT_NOTICE"},
        {53, "MSG_PLATFORM_53"},
        {59, "MSG_DRIVER_REQUEST_59"},
        {69, "MSG_SET_ADMIN_PASSWORD"},
        {75, "MSG_SET_FARLINK"},
        {80, "MSG_UNIGNORE_DEVICE"},
    };
    for (const Expected& e : samples) {
        const MessageTypeInfo* info = msg::findType(e.code);
        ASSERT_NE(info, nullptr) << int(e.code);
        EXPECT_STREQ(info->name, e.name);
    }
    EXPECT_EQ(msg::typeTableSize(), 69u);
    std::set<int> seen;
    int previous = -1;
    for (size_t i = 0; i < msg::typeTableSize(); ++i) {
        const MessageTypeInfo& t = msg::typeTable()[i];
        // Starts from -1 so that code 0 passes as the first entry.
        EXPECT_GT(int(t.code), previous);
        previous = t.code;
        EXPECT_TRUE(seen.insert(t.code).second);
        EXPECT_EQ(std::string(t.name).rfind("MSG_", 0), 0u);
        EXPECT_NE(t.routes, 0);
    }
    for (int gap : {2, 8, 17, 43, 44, 58, 68, 70, 74, 81, 255})
        EXPECT_EQ(msg::findType(static_cast<uint8_t>(gap)), nullptr) << gap;
    EXPECT_STREQ(msg::typeName(2), "MSG_UNKNOWN");
}

TEST(MessageTypes, ReleaseAddressesIsInternalOnly)
{
    const MessageTypeInfo* info = msg::findType(MSG_RELEASE_ADDRESSES);
    ASSERT_NE(info, nullptr);
    // Compared for equality, so any further route added to this type fails here.
    EXPECT_EQ(info->routes, ROUTE_INTERNAL);
}

TEST(MessageTypes, HeaderOnlyMessagesAreExactly33ZeroBytesButTheType)
{
    for (uint8_t code : {MSG_HUB_LOGIN, MSG_HUB_LOGOUT, MSG_PING, MSG_CLIENT_READY}) {
        msg::Ptr m(msg::makeHeaderOnly(code));
        ASSERT_TRUE(m) << int(code);
        EXPECT_EQ(msg::totalLength(m.get()), 33u);
        EXPECT_EQ(m.get()[0], code);
        for (size_t i = 1; i < 33; ++i)
            EXPECT_EQ(m.get()[i], 0);
    }
    // A known type that carries a payload is refused just like a code the table lacks.
    EXPECT_EQ(msg::makeHeaderOnly(MSG_BIND), nullptr);
    EXPECT_EQ(msg::makeHeaderOnly(2), nullptr);
}

} // namespace
