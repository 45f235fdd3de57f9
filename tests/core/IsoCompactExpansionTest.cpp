// Expanding compact isochronous completions, and the completion that the
// client makes itself for an OUT request: layouts byte for byte, and every
// way a server's numbers could make the client read, write or allocate out
// of bounds.
#include "core/wire/IsoCompactExpansion.h"
#include "core/wire/IsoOutCompletion.h"

#include "SimIso.h"
#include "tests/core/IsoTestSupport.h"
#include "core/wire/MessageTypes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

using namespace iso_test;

// Eight distinct non-zero bytes that go into the compact message, so that one lost or moved in the
// expansion shows in the byte comparison.
const std::array<uint8_t, 8> Extra{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

// A compact completion as the simulated server sends it, with a request
// context and address of its own.
Bytes compactBytes(const std::vector<simserver::IsoPacket>& packets)
{
    simserver::SimMessage m = simserver::makeCompactIsoCompletion(packets, Extra);
    // Each context byte gets its own value, and so does each byte of the address and reserved
    // fields below. A field that is swapped, shifted or left at zero then fails the comparison.
    for (size_t i = 0; i < m.context.size(); ++i)
        m.context[i] = static_cast<uint8_t>(0xC0 + i);
    m.address = 0x01020304;
    m.reserved = 0x0A0B0C0D;
    return m.encode();
}

// `name` becomes the suffix of the generated test's name, where gtest takes letters, digits and
// underscores but no spaces.
struct ExpansionCase {
    const char* name;
    std::vector<simserver::IsoPacket> packets;
};

class IsoCompactExpansionCases : public testing::TestWithParam<ExpansionCase> { };

TEST_P(IsoCompactExpansionCases, BecomesTheFullCompletionByteForByte)
{
    const Bytes compact = compactBytes(GetParam().packets);
    msg::Ptr expanded = IsoCompactExpansion::expand(toMessage(compact), 3);
    ASSERT_TRUE(expanded);
    // The expected bytes copy the header, fixed part and descriptors from the compact message and
    // change just the type and the payload length. The packed count and each packet's status must
    // therefore come through the expansion untouched.
    EXPECT_EQ(toBytes(expanded.get()), expectedExpansion(compact, GetParam().packets));
}

// The last layout mixes slots of 8, 16, 0 and 5 bytes holding 0, 16, 0 and 2 valid ones. The
// fourth packet's data is packed at offset 16 but belongs at 8 + 16 + 0 = 24, so the read and
// write positions must advance separately.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IsoCompactExpansionCases,
    testing::Values(ExpansionCase{"ThreePackets", {packet(100, 10, 1), packet(100, 20, 50), packet(100, 30, 90)}},
                    ExpansionCase{"OnePacket", {packet(64, 17, 7)}}, ExpansionCase{"NoPackets", {}},
                    ExpansionCase{"EmptyAndFullPackets",
                                  {packet(8, 0, 0), packet(16, 16, 3, 0xFFFFFFF0), packet(0, 0, 0), packet(5, 2, 9)}}),
    [](const testing::TestParamInfo<ExpansionCase>& info) { return std::string(info.param.name); });

// The example of three packets of 100 bytes with 10, 20 and 30 valid.
TEST(IsoCompactExpansion, ThreePacketExampleHasItsDataAtTheSlotStarts)
{
    const std::vector<simserver::IsoPacket> packets{packet(100, 10, 1), packet(100, 20, 50), packet(100, 30, 90)};
    msg::Ptr expanded = IsoCompactExpansion::expand(toMessage(compactBytes(packets)), 3);
    ASSERT_TRUE(expanded);
    const Bytes b = toBytes(expanded.get());
    EXPECT_EQ(b[0], MSG_ISO_ACK);
    // 12 bytes of fixed part, 3 * 12 of descriptors and 3 * 100 of slots make 348, while the
    // packed count checked next stays 10 + 20 + 30 = 60.
    EXPECT_EQ(msg::payloadLength(expanded.get()), 348u);
    EXPECT_EQ(get32(b, 33), 60u);
    // The slots begin after the 33-byte header, the fixed part and three descriptors. The checks
    // below read the first and last valid byte of each slot: the second starts at 100 with its
    // seed 50 and ends at 119 with 50 + 19 = 69.
    const size_t area = 33 + 12 + 36;
    EXPECT_EQ(b[area + 0], 1);
    EXPECT_EQ(b[area + 9], 10);
    EXPECT_EQ(b[area + 100], 50);
    EXPECT_EQ(b[area + 119], 69);
    EXPECT_EQ(b[area + 200], 90);
    EXPECT_EQ(b[area + 229], 119);
}

// A compact completion with the given descriptors and packed-byte count and
// `dataBytes` bytes after the descriptors.
Bytes rawCompact(uint32_t packed, const std::vector<std::pair<uint32_t, uint32_t>>& lengthActual, size_t dataBytes)
{
    Bytes b(msg::HeaderSize + 12 + 12 * lengthActual.size() + dataBytes, 0xEE);
    std::fill(b.begin(), b.begin() + msg::HeaderSize, 0);
    b[0] = MSG_ISO_ACK_COMPACT;
    // The payload length always matches the real size, so the message is well framed and only the
    // packed count and the descriptors can be inconsistent.
    put32(b, msg::PayloadLengthOffset, static_cast<uint32_t>(b.size() - msg::HeaderSize));
    put32(b, 33, packed);
    for (size_t i = 0; i < lengthActual.size(); ++i) {
        put32(b, 33 + 12 + 12 * i, lengthActual[i].first);
        put32(b, 33 + 12 + 12 * i + 4, lengthActual[i].second);
        put32(b, 33 + 12 + 12 * i + 8, 0);
    }
    return b;
}

// `reason` is a fragment of the expected log line. It ties each message to the check meant to
// refuse it, since a drop for another reason would otherwise pass as well.
struct HostileCase {
    const char* name;
    Bytes message;
    const char* reason;
};

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    Bytes shortFixed(msg::HeaderSize + 11, 0);
    shortFixed[0] = MSG_ISO_ACK_COMPACT;
    put32(shortFixed, msg::PayloadLengthOffset, 11);
    cases.push_back({"ShorterThanFixedPart", shortFixed, "shorter than its fixed part"});
    // The payload is 12 + 12 + 99 = 123 bytes, too few for the claimed 200.
    cases.push_back({"PackedBeyondMessage", rawCompact(200, {{100, 100}}, 99),
                     "200 packed bytes do not fit a payload of 123 bytes"});
    // Added to the 12 fixed bytes in 32 bits, this count would wrap to 11 and seem to fit.
    cases.push_back({"PackedCountHuge", rawCompact(0xFFFFFFFF, {{10, 10}}, 10), "do not fit"});
    // The payload is 12 + 12 + 15 = 39 bytes. Without the fixed part and the 10 packed bytes, 17
    // remain for descriptors, which is not a multiple of 12.
    cases.push_back({"PartialDescriptor", rawCompact(10, {{10, 10}}, 15), "not whole packet descriptors"});
    cases.push_back({"ActualBeyondLength", rawCompact(20, {{10, 20}}, 20), "carries 20 bytes in a packet of 10"});
    cases.push_back({"ActualsShortOfPacked", rawCompact(12, {{10, 5}, {10, 5}}, 12), "add up to 10"});
    cases.push_back({"ActualsBeyondPacked", rawCompact(8, {{10, 5}, {10, 5}}, 8), "add up to 10"});
    // 32-bit sums would wrap to 10 and 0x10: only 64-bit sums see them.
    cases.push_back({"ActualsWrap32", rawCompact(10, {{0xFFFFFFFF, 0xFFFFFFFF}, {11, 11}}, 10), "add up to"});
    cases.push_back({"LengthsWrap32", rawCompact(0, {{0x80000000, 0}, {0x80000000, 0}, {0x10, 0}}, 0), "would exceed"});
    // One byte more than the largest slot that fits: 33 + 24 + length comes to 0x900001.
    // ExpansionOfExactlyTheFrameLimitIsKept covers the other side of this limit.
    cases.push_back({"ExpansionBeyondFrameLimit", rawCompact(0, {{0x900000 - 33 - 24 + 1, 0}}, 0), "would exceed"});
    return cases;
}

class IsoCompactExpansionHostile : public testing::TestWithParam<HostileCase> { };

TEST_P(IsoCompactExpansionHostile, IsDroppedWithALogLine)
{
    // The capture has to be in place before expand() runs, because the log line is written during
    // that call.
    LogCapture log;
    msg::Ptr out = IsoCompactExpansion::expand(toMessage(GetParam().message), 9);
    EXPECT_FALSE(out);
    EXPECT_TRUE(log.contains("Dropped a compact isochronous completion from connection 9"));
    EXPECT_TRUE(log.contains(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Messages, IsoCompactExpansionHostile, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Empty packets keep the message far below the frame limit, at about 786 KB of descriptors, so the
// count alone decides. Removing one descriptor gives 65535, which must still be accepted.
TEST(IsoCompactExpansion, PacketCountAboveSixteenBitsIsDropped)
{
    std::vector<std::pair<uint32_t, uint32_t>> descriptors(65536, {0, 0});
    LogCapture log;
    EXPECT_FALSE(IsoCompactExpansion::expand(toMessage(rawCompact(0, descriptors, 0)), 1));
    EXPECT_TRUE(log.contains("65536 packets are more than 65535"));
    descriptors.pop_back();
    EXPECT_TRUE(IsoCompactExpansion::expand(toMessage(rawCompact(0, descriptors, 0)), 1));
}

TEST(IsoCompactExpansion, ExpansionOfExactlyTheFrameLimitIsKept)
{
    // The message carries no packed data, yet its one descriptor asks for a slot of almost 9 MB.
    // The expanded size follows from the descriptors, not from the size of what arrived.
    msg::Ptr out = IsoCompactExpansion::expand(toMessage(rawCompact(0, {{0x900000 - 33 - 24, 0}}, 0)), 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(msg::totalLength(out.get()), 0x900000u);
}

// --- The client's own completion of an OUT request ----------------------------

TEST(IsoOutCompletion, OnlyOutTransfersOfTypeThirtySixWantOne)
{
    EXPECT_TRUE(IsoOutCompletion::wanted(isoRequest(MSG_ISO, 0x02, {8}).data()));
    // Bit 7 of the endpoint byte gives the direction: 0x7F is the highest value with it clear,
    // hence still OUT, while 0x81 has it set and is IN.
    EXPECT_TRUE(IsoOutCompletion::wanted(isoRequest(MSG_ISO, 0x7F, {8}).data()));
    EXPECT_FALSE(IsoOutCompletion::wanted(isoRequest(MSG_ISO, 0x81, {8}).data()));
    EXPECT_FALSE(IsoOutCompletion::wanted(isoRequest(MSG_ISO_COMPACT, 0x02, {8}).data()));
    EXPECT_FALSE(IsoOutCompletion::wanted(isoRequest(MSG_BULK_INTERRUPT, 0x02, {8}).data()));
    // A bare header has no endpoint byte, and the buffer ends right there, so wanted() must check
    // the payload length before it reads the endpoint.
    Bytes empty(msg::HeaderSize, 0);
    empty[0] = MSG_ISO;
    EXPECT_FALSE(IsoOutCompletion::wanted(empty.data()));
}

TEST(IsoOutCompletion, CompletesEveryPacketInFullWithTheRequestsContext)
{
    // The 40 trailing bytes stand for the packet data and must not count towards the completion,
    // whose payload is 12 + 2 * 12 = 36 bytes. The request's descriptors also hold 0xDEADBEEF in
    // their second word, where the completion must have the packet's length instead.
    const Bytes request = isoRequest(MSG_ISO, 0x02, {192, 192}, 40);
    IsoOutCompletion completion;
    ASSERT_TRUE(completion.take(request.data()));
    msg::Ptr ack = completion.build();
    ASSERT_TRUE(ack);
    const Bytes expected = expectedOutCompletion(request, {192, 192});
    EXPECT_EQ(get32(expected, 33), 384u);
    EXPECT_EQ(msg::payloadLength(ack.get()), 36u);
    EXPECT_EQ(toBytes(ack.get()), expected);
}

TEST(IsoOutCompletion, RequestWithoutItsDescriptorsGetsNone)
{
    struct Row {
        const char* name;
        Bytes request;
    };
    // One byte less than the 17 that precede the descriptors in a request.
    Bytes tooShort(msg::HeaderSize + 16, 0);
    tooShort[0] = MSG_ISO;
    put32(tooShort, msg::PayloadLengthOffset, 16);
    Bytes countBeyond = isoRequest(MSG_ISO, 0x02, {8, 8});
    // The packet count sits 13 bytes into the payload. Here it claims three descriptors where two
    // are present.
    put32(countBeyond, 33 + 13, 3);
    Bytes countHuge = isoRequest(MSG_ISO, 0x02, {8});
    // In 32 bits, 17 + 12 * 0xFFFFFFFF would wrap to 5 and appear to fit the 29-byte payload.
    put32(countHuge, 33 + 13, 0xFFFFFFFF);
    // In the last row the descriptors are all present, but the lengths add up to 0x100000001,
    // which the completion's 32-bit total cannot hold.
    const Row rows[] = {{"short", tooShort},
                        {"count beyond", countBeyond},
                        {"count huge", countHuge},
                        {"sum beyond 32 bits", isoRequest(MSG_ISO, 0x02, {0xFFFFFFFF, 2})}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps an earlier row's log line from satisfying the check.
        LogCapture log;
        IsoOutCompletion completion;
        EXPECT_FALSE(completion.take(row.request.data()));
        EXPECT_TRUE(log.contains("no early completion"));
    }
}

} // namespace
