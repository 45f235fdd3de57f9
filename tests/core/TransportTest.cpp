// The framed transport against the simulated server on loopback: frames and
// compression on the wire, reassembly, the size limits, malformed frames, the
// failure lines and a local shutdown.

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/transport/TCPTransport.h"
#include "platform/SocketErrors.h"
#include "platform/SocketFaultInjector.h"
#include "tests/peers/usbserver/SimServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <wx/log.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using platform::SocketOp;
using testing_support::CoreTestApplication;
using testing_support::LogCapture;

namespace {

// The same size, seed and mode give the same bytes on each call, so a test can rebuild what it
// sent. The compressible form repeats a 12-byte pattern; the other takes the low byte of each
// generator output, which LZ4 cannot shrink.
std::vector<uint8_t> payloadBytes(size_t size, bool compressible, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = compressible ? static_cast<uint8_t>("usb-traffic-"[i % 12]) : static_cast<uint8_t>(random());
    return bytes;
}

// Returns null when the allocation fails. The result is owned by the caller until a successful
// sendMsg takes it over; otherwise it has to go to msg::release.
uint8_t* makeMessage(uint8_t type, const std::vector<uint8_t>& payload, uint32_t address = 0)
{
    uint8_t* m = msg::allocate(type, static_cast<uint32_t>(payload.size()), address);
    // An empty vector may have a null data pointer, so the copy is skipped for a bare header.
    if (m && !payload.empty())
        std::memcpy(msg::payload(m), payload.data(), payload.size());
    return m;
}

// A message as the driver's traffic looks: its request context filled in, so
// that only the payload decides whether it compresses.
uint8_t* makeTraffic(uint8_t type, const std::vector<uint8_t>& payload, bool compressible)
{
    uint8_t* m = makeMessage(type, payload, 0x1234);
    std::vector<uint8_t> context = payloadBytes(msg::RequestContextSize, compressible, 99);
    if (m)
        std::memcpy(m + msg::RequestContextOffset, context.data(), context.size());
    return m;
}

// Copies header and payload together. Take the copy before sending, because a message that was
// sent successfully no longer belongs to the test.
std::vector<uint8_t> bytesOf(const uint8_t* m)
{
    return std::vector<uint8_t>(m, m + msg::totalLength(m));
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts records of error level only, so informational lines written in the meantime do not
// disturb the checks.
size_t errorCount(LogCapture& log)
{
    size_t n = 0;
    for (const auto& r : log.records())
        n += r.level == wxLOG_Error;
    return n;
}

// A message header (33 bytes) with the given payload length, followed by
// `actual` payload bytes: lets a frame lie about its message.
std::vector<uint8_t> rawMessage(uint32_t claimedPayload, size_t actual)
{
    simserver::SimMessage m(MSG_BULK_INTERRUPT_ACK, payloadBytes(actual, true));
    std::vector<uint8_t> bytes = m.encode();
    // The payload length is a little-endian field in the last four bytes of the 33-byte header. It
    // is overwritten after encoding, so only the claim changes: rawMessage(100, 7) yields 40 bytes
    // that claim a payload of 100.
    simserver::putLe32(&bytes[29], claimedPayload);
    return bytes;
}

// A raw LZ4 block of exactly `size` bytes that decodes to exactly `size`
// bytes: literals, one run-length match, five closing literals.
std::vector<uint8_t> lz4BlockOfOwnSize(uint32_t size, std::vector<uint8_t>& decoded)
{
    // Number of extra bytes LZ4 needs for a length that does not fit in its four-bit token field:
    // none below 15, one for 15 to 269, two from 270, and so on. It has to agree with putLength
    // below, which writes those bytes.
    auto extension = [](uint32_t n) { return n < 15 ? 0u : (n - 15) / 255 + 1; };
    const uint32_t tail = 5;
    // Searches for the match length at which the block's bookkeeping costs as many bytes as the
    // match produces. Literals and tail count the same in block and output, so equal overhead and
    // match make both sizes equal. Starting at 19 keeps match - 4 at 15 or more, so the match
    // length always uses extension bytes.
    for (uint32_t match = 19; match < 200000; ++match) {
        uint32_t literals = size - match - tail;
        // In order: the first token, the literal length extension, the two offset bytes, the match
        // length extension and the closing token.
        uint32_t overhead = 1 + extension(literals) + 2 + extension(match - 4) + 1;
        if (overhead != match)
            continue;
        std::vector<uint8_t> block;
        auto putLength = [&](uint32_t n) {
            if (n < 15)
                return;
            // The token already carries 15. The rest goes out as bytes of 255 closed by one
            // smaller byte, which is written even when it is 0: a length of 270 becomes 255, 0.
            n -= 15;
            while (n >= 255) {
                block.push_back(255);
                n -= 255;
            }
            block.push_back(static_cast<uint8_t>(n));
        };
        std::vector<uint8_t> lit = payloadBytes(literals, false, 7);
        // The literals start with a valid header for a message of `size` bytes.
        simserver::SimMessage header(MSG_BULK_INTERRUPT_ACK);
        std::vector<uint8_t> h = header.encode();
        // The decoded message is `size` bytes long, header included, so its payload length has to
        // be size - 33 for the transport to accept it.
        simserver::putLe32(&h[29], size - 33);
        std::copy(h.begin(), h.end(), lit.begin());
        // The high half of the token holds the literal count and the low half the match length
        // minus 4, LZ4's minimum match. Each is capped at 15, and putLength adds the remainder.
        block.push_back(static_cast<uint8_t>((std::min(literals, 15u) << 4) | std::min(match - 4, 15u)));
        putLength(literals);
        block.insert(block.end(), lit.begin(), lit.end());
        block.push_back(1); // offset 1: repeat the last literal
        block.push_back(0);
        putLength(match - 4);
        // The last sequence has literals only, so its token has an empty low half and no offset
        // follows. LZ4 requires a block to end with at least five literals, hence the tail of 5.
        block.push_back(static_cast<uint8_t>(tail << 4));
        for (uint32_t i = 0; i < tail; ++i)
            block.push_back(static_cast<uint8_t>(i));
        decoded = lit;
        // A match at offset 1 keeps copying the byte just written, so it expands to `match` copies
        // of the last literal.
        decoded.insert(decoded.end(), match, lit.back());
        for (uint32_t i = 0; i < tail; ++i)
            decoded.push_back(static_cast<uint8_t>(i));
        return block;
    }
    // No match length in the range fits this size. The caller's check of the block size turns the
    // empty result into a test failure.
    return {};
}

// readMsg with a guard: a read that does not end in time is released by a
// shutdown, so a failing test never hangs.
msg::Ptr readGuarded(Transport& transport, std::chrono::milliseconds limit = testing_support::kWaitLimit)
{
    // readMsg blocks, so it runs on a thread of its own while this one watches the time.
    auto pending = std::async(std::launch::async, [&transport] { return transport.readMsg(); });
    if (pending.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "readMsg did not return in time";
        transport.shutdown();
    }
    // get() waits for the read to return, also after the shutdown above. The pointer takes
    // ownership of the message and is null when the read failed.
    return msg::Ptr(pending.get());
}

// One client transport connected to a simulated server, rebuilt by connectClient whenever a test
// has used up its connection. The log, application, server and owner are declared before the
// transport, so they are destroyed after it and outlive its use of them.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The failure lines name this number, so the tests expect "Connection 7".
        owner.connectionId = 7;
        ASSERT_TRUE(server.start());
        connectClient();
        // Drops what connecting logged; several tests count the exact number of records.
        log.clear();
    }

    void TearDown() override
    {
        // There is no transport when SetUp stopped at the server start.
        if (transport) {
            transport->shutdown();
            transport->close();
        }
        std::free(frameBuffer);
    }

    void connectClient()
    {
        // The -1 means there is no socket yet; connect opens it. Assigning here destroys the
        // previous transport, so tests that reconnect shut that one down first.
        transport = std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", server.port(), false);
        transport->setOwner(&owner);
        ASSERT_EQ(transport->connect(), "");
        // A TCP connect can complete before the server has accepted. Waiting for the session makes
        // sure that what the server sends or closes next concerns this connection. The count runs
        // over the whole test and is never reset on a reconnect.
        ASSERT_TRUE(server.waitForSessions(++sessions, testing_support::kWaitLimit));
    }

    msg::Ptr readWithin(std::chrono::milliseconds limit = testing_support::kWaitLimit)
    {
        return readGuarded(*transport, limit);
    }

    // Sends and, on failure, frees the message, which stays ours then.
    bool send(uint8_t* message)
    {
        bool sent = transport->sendMsg(message, frameBuffer, frameBufferSize);
        if (!sent)
            msg::release(message);
        return sent;
    }

    LogCapture log;
    CoreTestApplication application;
    simserver::SimServer server;
    TransportOwner owner;
    std::unique_ptr<TCPTransport> transport;
    // Work buffer that sendMsg allocates and keeps between calls through these two fields;
    // TearDown frees it.
    uint8_t* frameBuffer = nullptr;
    uint32_t frameBufferSize = 0;
    int sessions = 0;
};

// ---- frames on the wire -------------------------------------------------

struct WireCase {
    const char* name;
    uint32_t total; // 33 + payload
    bool compressible;
    bool compressed; // expected on the wire
};

TEST_F(TransportTest, FramesCompressAboveTheLimitAndReadBackIdentical)
{
    const WireCase cases[] = {
        {"header only", 33, true, false},
        {"exactly the limit", 384, true, false},
        {"one above the limit", 385, true, true},
        {"incompressible above the limit", 385, false, false},
        {"64 KiB compressible", 65536, true, true},
        {"64 KiB incompressible", 65536, false, false},
        {"largest message, compressible", 0x900000, true, true},
        {"largest message, incompressible", 0x900000, false, false},
    };
    // The sizes in the table are chosen around this default: a message of 384 bytes stays plain,
    // and one of 385 is the first to be offered to LZ4.
    ASSERT_EQ(transport->getCompressionLimit(), 384u);
    // The server answers every bulk message with the same bytes.
    server.setHandler(MSG_BULK_INTERRUPT, [](const simserver::SimMessage& m) {
        simserver::SimMessage echo = m;
        echo.type = MSG_BULK_INTERRUPT_ACK;
        return std::vector<simserver::SimMessage>{echo};
    });
    size_t expectedRecords = 0;
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The table gives whole message sizes, so the 33 header bytes are taken off to get the
        // payload.
        uint8_t* m = makeTraffic(MSG_BULK_INTERRUPT, payloadBytes(c.total - 33, c.compressible), c.compressible);
        std::vector<uint8_t> sent = bytesOf(m);
        ASSERT_TRUE(send(m));
        ASSERT_TRUE(server.waitForCount(++expectedRecords, 60s));
        simserver::Received r = server.received().back();
        EXPECT_EQ(r.uncompressedSize, c.total);
        // A compressed size of 0 in the frame header marks a plain frame. A message above the
        // limit still goes out plain when LZ4 does not make it smaller, as the incompressible rows
        // expect.
        EXPECT_EQ(r.compressedSize != 0, c.compressed) << r.compressedSize;
        if (c.compressed) {
            EXPECT_LT(r.compressedSize, c.total);
        }
        EXPECT_EQ(r.bytes, sent);

        // As long as the way out may take: the largest frames are 9 MiB each way.
        msg::Ptr back = readWithin(60s);
        ASSERT_TRUE(back);
        std::vector<uint8_t> expected = sent;
        // The echo changes nothing but the type, which is the first byte of the message.
        expected[0] = MSG_BULK_INTERRUPT_ACK;
        EXPECT_EQ(bytesOf(back.get()), expected);
    }
    EXPECT_EQ(errorCount(log), 0u);
}

TEST_F(TransportTest, CompressionLimitSettingComparesUnsigned)
{
    struct LimitCase {
        long limit;
        uint32_t total;
        bool compressed;
    };
    // Read as unsigned 32 bits, -1 is 4294967295, so the 65536-byte message stays below the limit
    // and goes out plain. The comparison is strict: with a limit of 1000, a message of 1000 bytes
    // is plain and one of 1001 is compressed.
    const LimitCase cases[] = {
        {-1, 65536, false}, // a negative limit is a huge unsigned one
        {0, 33, true},      // every message is offered, a bare header included
        {1000, 1000, false},
        {1000, 1001, true},
    };
    size_t records = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.limit);
        // The setting is written before the reconnect, so the new transport finds it in place.
        ASSERT_TRUE(application.configWriteInt("/Transport/CompressionLimit", static_cast<int>(c.limit), true));
        transport->shutdown();
        connectClient();
        uint8_t* m = makeMessage(MSG_BULK_INTERRUPT, payloadBytes(c.total - 33, true));
        ASSERT_TRUE(send(m));
        // The server's records add up across reconnects, so the expected count keeps growing from
        // case to case.
        ASSERT_TRUE(server.waitForCount(++records, testing_support::kWaitLimit));
        EXPECT_EQ(server.received().back().compressedSize != 0, c.compressed);
    }
}

TEST_F(TransportTest, FrameDeliveredOneByteAtATimeIsReassembled)
{
    simserver::SendOptions slow;
    slow.segmentSize = 1;
    slow.segmentDelay = 200us;
    const std::pair<size_t, simserver::Compression> cases[] = {
        {40, simserver::Compression::Never},
        {600, simserver::Compression::Always},
    };
    for (const auto& [size, mode] : cases) {
        slow.compression = mode;
        simserver::SimMessage m(MSG_CTRL_ACK, payloadBytes(size, true), 99);
        // Marks two separate places in the request context, so that a lost or shifted byte during
        // reassembly shows in the comparison.
        m.context[0] = 0xC0;
        m.context[19] = 0xFE;
        ASSERT_TRUE(server.send(m, slow));
        msg::Ptr got = readWithin();
        ASSERT_TRUE(got);
        EXPECT_EQ(bytesOf(got.get()), m.encode());
    }
}

// Compressed frames of a few KiB to tens of KiB back to back, in segments
// of odd sizes: the read-ahead takes several at a time, and some run past
// its end; one is larger than the read-ahead. Each decodes to the message
// sent.
TEST_F(TransportTest, CompressedFramesAcrossTheReadAheadDecodeIdentical)
{
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < 13; ++i) {
        // Half noise, half pattern: compressible, yet a large frame.
        const size_t size = i < 12 ? 3000 + i * 5000 : 200000;
        // The message number is the seed, so the noise differs from message to message, and a
        // frame decoded from the wrong place in the read-ahead cannot pass for the right one.
        std::vector<uint8_t> payload = payloadBytes(size, false, i);
        std::vector<uint8_t> pattern = payloadBytes(size / 2, true);
        std::copy(pattern.begin(), pattern.end(), payload.begin() + static_cast<std::ptrdiff_t>(size / 2));
        simserver::SimMessage m(MSG_BULK_INTERRUPT_ACK, payload, 7);
        sent.push_back(m.encode());
        std::vector<uint8_t> block = simserver::FrameCodec::lz4Block(sent.back());
        // The noise must not outweigh the pattern: the block has to be smaller than its message
        // for this to be a truly compressed frame.
        ASSERT_LT(block.size(), sent.back().size());
        stream = concat(concat(stream,
                               simserver::FrameCodec::header(static_cast<uint32_t>(block.size()),
                                                             static_cast<uint32_t>(sent.back().size()))),
                        block);
    }
    // Makes sure the read-ahead has to be refilled several times; a shorter stream could pass
    // without crossing its end.
    ASSERT_GT(stream.size(), 3 * Transport::ReadAheadSize);
    simserver::SendOptions odd;
    odd.segmentSize = 7001;
    ASSERT_TRUE(server.sendRaw(stream, odd));
    for (const std::vector<uint8_t>& expected : sent) {
        msg::Ptr got = readWithin();
        ASSERT_TRUE(got);
        EXPECT_EQ(bytesOf(got.get()), expected);
    }
}

// ---- size limits and malformed frames -----------------------------------

struct BadFrameCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line; // the one error line expected
};

TEST_F(TransportTest, BadFramesGiveOneErrorLineAndNoMessage)
{
    std::vector<uint8_t> shortPlain = rawMessage(0, 20);
    // Cuts a 53-byte message to 20 bytes, fewer than the 33 a header takes.
    shortPlain.resize(20);
    // A message of 233 bytes that claims a payload of 1000. The LZ4 block itself is valid, so the
    // lie shows only after decompression.
    std::vector<uint8_t> compressedLie = simserver::FrameCodec::lz4Block(rawMessage(1000, 200));
    // 33 + 17 = 50 bytes, consistent in itself. Only the frame header, which announces 100,
    // disagrees with what the block decodes to.
    std::vector<uint8_t> fifty = rawMessage(17, 17);
    std::vector<uint8_t> fiftyBlock = simserver::FrameCodec::lz4Block(fifty);
    const std::vector<uint8_t> brokenLz4 = {0x1F, 'a', 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    char probe[100];
    // Asks the LZ4 library itself to confirm that it refuses this block, so the case below really
    // reaches the decompression error.
    ASSERT_LT(LZ4_decompress_safe(reinterpret_cast<const char*>(brokenLz4.data()), probe, 10, 100), 0);

    // 0x900001 is 9437185, one above the largest size allowed. The two rows that exceed it send a
    // frame header and nothing more, so the refusal has to come before any body is read.
    const BadFrameCase cases[] = {
        {"compressed size over the limit", simserver::FrameCodec::header(0x900001, 100),
         "Data stream corruption, compressedSize=9437185, uncompressedSize=100"},
        {"uncompressed size over the limit", simserver::FrameCodec::header(0, 0x900001),
         "Data stream corruption, compressedSize=0, uncompressedSize=9437185"},
        {"broken LZ4 block", concat(simserver::FrameCodec::header(10, 100), brokenLz4),
         "Message decompression error (100:10:"},
        {"message shorter than its header", concat(simserver::FrameCodec::header(0, 20), shortPlain),
         "Data stream corruption, message of 20 bytes claims payloadLength=0"},
        {"payload length claims more than the frame", concat(simserver::FrameCodec::header(0, 40), rawMessage(100, 7)),
         "Data stream corruption, message of 40 bytes claims payloadLength=100"},
        {"payload length claims less than the frame", concat(simserver::FrameCodec::header(0, 40), rawMessage(0, 7)),
         "Data stream corruption, message of 40 bytes claims payloadLength=0"},
        {"compressed message claims more than it decodes to",
         concat(simserver::FrameCodec::header(static_cast<uint32_t>(compressedLie.size()), 233), compressedLie),
         "Data stream corruption, message of 233 bytes claims payloadLength=1000"},
        {"LZ4 block shorter than the frame says",
         concat(simserver::FrameCodec::header(static_cast<uint32_t>(fiftyBlock.size()), 100), fiftyBlock),
         "Data stream corruption, frame of 100 bytes decoded to 50 bytes"},
    };
    for (const BadFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(server.sendRaw(c.bytes));
        EXPECT_FALSE(readWithin());
        EXPECT_EQ(errorCount(log), 1u);
        EXPECT_TRUE(log.contains(c.line));
        // The stream is out of step now: the next case gets a fresh connection.
        transport->shutdown();
        connectClient();
    }
}

TEST_F(TransportTest, FrameWithBothSizesAtTheLimitIsAccepted)
{
    std::vector<uint8_t> decoded;
    // For 0x900000 (9437184) the search ends at a match of 37014: 9400165 literals, 36864 + 146
    // extension bytes and 4 fixed bytes. Block and message then both have the largest size the
    // transport accepts.
    std::vector<uint8_t> block = lz4BlockOfOwnSize(0x900000, decoded);
    ASSERT_EQ(block.size(), 0x900000u);
    ASSERT_EQ(decoded.size(), 0x900000u);
    std::vector<uint8_t> frame = concat(simserver::FrameCodec::header(0x900000, 0x900000), block);
    // More than the socket buffers hold: the read has to run while it is sent.
    auto sending = std::async(std::launch::async, [&] { return server.sendRaw(frame); });
    msg::Ptr got = readWithin();
    EXPECT_TRUE(sending.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(bytesOf(got.get()), decoded);
    EXPECT_EQ(errorCount(log), 0u);
}

TEST_F(TransportTest, OversizedMessageIsRefusedAndStaysWithTheCaller)
{
    auto* m = static_cast<uint8_t*>(std::calloc(1, 0x900001));
    ASSERT_NE(m, nullptr);
    m[0] = MSG_BULK_INTERRUPT;
    // One byte too many: a payload of 9437152 plus the 33 header bytes gives 9437185.
    msg::setPayloadLength(m, 0x900001 - 33);
    // Calls sendMsg directly, because the fixture's send would release the refused message before
    // it can be checked.
    EXPECT_FALSE(transport->sendMsg(m, frameBuffer, frameBufferSize));
    EXPECT_TRUE(owner.error);
    EXPECT_TRUE(log.contains("Msg too big (9437185 bytes) to send!"));
    // Still ours: readable, and freed here exactly once.
    EXPECT_EQ(m[0], MSG_BULK_INTERRUPT);
    msg::release(m);
    // Nothing reached the wire, and the connection still carries messages.
    ASSERT_TRUE(send(msg::makeHeaderOnly(MSG_PING)));
    ASSERT_TRUE(server.waitForCount(1, testing_support::kWaitLimit));
    // An 8-byte frame header and the 33-byte ping are all the server has received, so not even a
    // part of the refused message was written.
    EXPECT_EQ(server.rawReceivedSize(), 8u + 33u);
}

// ---- failure lines ------------------------------------------------------

TEST_F(TransportTest, PeerClosesGiveTheirLinesUnlessTheOtherDirectionEnded)
{
    struct CloseCase {
        const char* name;
        bool abrupt;
        bool midFrame;
        bool sendEnded;
        const char* line; // null: no line at all
    };
    const CloseCase cases[] = {
        {"graceful between frames", false, false, false, "Connection 7 remotely disconnected gracefully (rx)"},
        {"graceful inside a body", false, true, false, "Connection 7 remotely disconnected gracefully (rx)"},
        {"reset", true, false, false, "Connection 7 remotely disconnected abruptly (rx)"},
        {"reset after the TX thread ended", true, false, true, nullptr},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the connection closes, since the read looks at it when deciding
        // whether to report the loss.
        owner.sendEnded = c.sendEnded;
        log.clear();
        if (c.midFrame) {
            // The frame announces 100 bytes but only 43 follow, so the close arrives while the
            // body is still 57 bytes short.
            ASSERT_TRUE(server.sendRaw(concat(simserver::FrameCodec::header(0, 100), rawMessage(67, 10))));
        }
        if (c.abrupt)
            server.closeAbruptly();
        else
            server.closeGracefully();
        EXPECT_FALSE(readWithin());
        auto records = log.records();
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
            EXPECT_EQ(records.size(), 1u);
        } else {
            EXPECT_TRUE(records.empty());
        }
        owner.sendEnded = false;
        transport->shutdown();
        connectClient();
    }
}

TEST_F(TransportTest, ReadFailureLinesFollowTheLastSocketError)
{
    struct ErrorCase {
        const char* name;
        int afterCalls; // 0: the header read fails, 1: the body read
        int code;
        const char* line;
    };
    const ErrorCase cases[] = {
        {"no error code", 0, 0, "Connection 7 closed (rx)"},
        {"interrupted", 0, platform::wsa::Interrupted, "Connection 7 socket closed (rx)"},
        {"reset", 1, platform::wsa::ConnectionReset, "Connection 7 remotely disconnected abruptly (rx)"},
        {"other error in the header", 0, platform::wsa::NetworkDown,
         "Connection 7 receiving msg size didnt complete due to error 10050, "},
        {"other error in the body", 1, platform::wsa::NetworkDown,
         "Connection 7 receiving msg data didnt complete due to error 10050, "},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        platform::SocketFaultInjector faults;
        // Fails a single receive after letting afterCalls receives through: with 1, the header
        // arrives normally and the body read gets the error.
        faults.inject(SocketOp::Recv, -1, c.code, 1, c.afterCalls);
        // For a failing body read only the header comes, so the first receive
        // cannot take the body along.
        if (c.afterCalls) {
            // Announces a body of 43 bytes that is never sent; the injected error ends the read
            // instead.
            ASSERT_TRUE(server.sendRaw(simserver::FrameCodec::header(0, 43)));
        } else {
            ASSERT_TRUE(server.send(simserver::SimMessage(MSG_CTRL_ACK, payloadBytes(10, true))));
        }
        EXPECT_FALSE(readWithin());
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(log.records().size(), 1u);
        transport->shutdown();
        connectClient();
    }
}

TEST_F(TransportTest, ReceiveTimeOutsAreRetriedAndBufferShortageRetriedFifteenTimes)
{
    {
        // The inner block ends this injector before the next one starts, so each part counts its
        // own receives.
        platform::SocketFaultInjector faults;
        faults.inject(SocketOp::Recv, -1, platform::wsa::TimedOut, 3);
        faults.inject(SocketOp::Recv, -1, platform::wsa::NoBufferSpace, 2);
        ASSERT_TRUE(server.send(simserver::SimMessage(MSG_CTRL_ACK, payloadBytes(10, true))));
        msg::Ptr got = readWithin();
        ASSERT_TRUE(got);
        EXPECT_EQ(msg::payloadLength(got.get()), 10u);
        EXPECT_EQ(log.count("tcp recv unable to allocate buffer, you are running out of resources!"), 2u);
        // Three time-outs, two shortages and one real receive, which takes header and body
        // together through the read-ahead.
        EXPECT_EQ(faults.calls(SocketOp::Recv), 3 + 2 + 1);
    }
    log.clear();
    platform::SocketFaultInjector faults;
    // The first attempt plus fifteen retries. The first fifteen failures each log the shortage
    // line, and the sixteenth gives up with the connection's failure line.
    faults.inject(SocketOp::Recv, -1, platform::wsa::NoBufferSpace, 16);
    // The server has sent nothing here, so a seventeenth receive would block until the guard
    // reported a failure.
    EXPECT_FALSE(readWithin());
    EXPECT_EQ(faults.calls(SocketOp::Recv), 16);
    EXPECT_EQ(log.count("tcp recv unable to allocate buffer"), 15u);
    EXPECT_TRUE(log.contains("Connection 7 receiving msg size didnt complete due to error 10055, "));
}

TEST_F(TransportTest, WriteFailureLinesFollowTheResultAndLastError)
{
    struct WriteCase {
        const char* name;
        long result;
        int code;
        bool receiveEnded;
        const char* line; // null: no line
    };
    // A result of 0 counts as a graceful end whatever the code; only with -1 does the socket error
    // choose the line. The last row has the same reset as the fourth but stays silent, because the
    // receiving side has already ended.
    const WriteCase cases[] = {
        {"nothing written", 0, 0, false, "Connection 7 remotely disconnected gracefully (tx)"},
        {"no error code", -1, 0, false, "Connection 7 closed (tx)"},
        {"interrupted", -1, platform::wsa::Interrupted, false, "Connection 7 socket closed (tx)"},
        {"reset", -1, platform::wsa::ConnectionReset, false, "Connection 7 remotely disconnected abruptly (tx)"},
        {"other", -1, platform::wsa::NetworkDown, false,
         "Connection 7 sending msg didnt complete due to error 10050, "},
        {"after the RX thread ended", -1, platform::wsa::ConnectionReset, true, nullptr},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        owner.receiveEnded = c.receiveEnded;
        platform::SocketFaultInjector faults;
        // The error is only simulated and the real connection stays intact, so all cases can share
        // one transport.
        faults.inject(SocketOp::Send, c.result, c.code);
        uint8_t* m = msg::makeHeaderOnly(MSG_PING);
        EXPECT_FALSE(transport->sendMsg(m, frameBuffer, frameBufferSize));
        EXPECT_EQ(m[0], MSG_PING); // not freed
        msg::release(m);
        auto records = log.records();
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
            EXPECT_EQ(records.size(), 1u);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
    owner.receiveEnded = false;
}

TEST_F(TransportTest, SendToAResetPeerReportsAnAbruptDisconnect)
{
    server.closeAbruptly();
    // Sends pass until the peer's reset has come back.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !send(msg::makeHeaderOnly(MSG_PING)); }));
    EXPECT_TRUE(log.contains("Connection 7 remotely disconnected abruptly (tx)"));
}

// ---- stop and shutdown --------------------------------------------------

TEST_F(TransportTest, StopRequestEndsReadQuietly)
{
    // The request is in place before the message arrives, so the read returns null without a line
    // even though there is data to read.
    owner.stopReceiving = true;
    ASSERT_TRUE(server.send(simserver::SimMessage(MSG_CTRL_ACK)));
    EXPECT_FALSE(readWithin());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(TransportTest, ShutdownReleasesABlockedReadWithoutAPeerCloseLine)
{
    std::atomic<pid_t> reader{0};
    auto pending = std::async(std::launch::async, [this, &reader] {
        // Publishes the thread's id so that the test can watch for it falling asleep in the
        // receive call.
        reader = testing_support::currentThreadId();
        return transport->readMsg();
    });
    // The shutdown must release a read that already sleeps in its receive;
    // nothing else would end it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return reader != 0; }));
    ASSERT_TRUE(testing_support::waitUntilBlockedIn(reader, SYS_recvfrom));
    // Runs on a thread of its own so that this one can put a time limit on the reader's return.
    std::thread closer([this] { transport->shutdown(); });
    bool released = pending.wait_for(testing_support::kWaitLimit) == std::future_status::ready;
    // Must come before the assertion: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable terminates the program.
    closer.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(pending.get(), nullptr);
    EXPECT_TRUE(log.contains("Connection 7 socket closed (rx)"));
    EXPECT_FALSE(log.contains("gracefully"));
    EXPECT_TRUE(transport->isClosed());
    EXPECT_EQ(transport->getPeerAddressString(), "");
}

TEST_F(TransportTest, ShutdownReleasesABlockedSend)
{
    // A peer that never reads: one end of a socket pair.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Takes over a socket that is already connected, so connect is not called, and the host name
    // and port play no part in reaching the peer.
    TCPTransport stuck(ends[0], &application, "pair", 0, false);
    stuck.setOwner(&owner);
    // 8 MiB of noise stays below the 9 MiB limit, so it is not refused, and it cannot shrink
    // enough to fit in the socket buffer.
    uint8_t* m = makeMessage(MSG_BULK_INTERRUPT, payloadBytes(0x800000, false));
    std::atomic<pid_t> sender{0};
    auto pending = std::async(std::launch::async, [&] {
        sender = testing_support::currentThreadId();
        return stuck.sendMsg(m, frameBuffer, frameBufferSize);
    });
    // The frame is far larger than the pair's buffer: the send sleeps once the
    // buffer is full. (Compressing it first takes seconds under the sanitizers.)
    ASSERT_TRUE(testing_support::waitUntil([&] { return sender != 0; }));
    ASSERT_TRUE(testing_support::waitUntilBlockedIn(sender, SYS_sendto));
    // A wait of zero only asks whether the send has already returned; it must still be blocked for
    // the shutdown to prove anything.
    ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    stuck.shutdown();
    ASSERT_EQ(pending.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    // The failed send left the message with the test, and the sending thread has returned, so
    // nothing else is using it.
    msg::release(m);
    EXPECT_TRUE(log.contains("Connection 7 socket closed (tx)"));
    EXPECT_FALSE(log.contains("gracefully"));
    stuck.close();
    ::close(ends[1]);
}

TEST_F(TransportTest, PeerAddressIsTheNumericLoopbackAddress)
{
    EXPECT_EQ(transport->getPeerAddressString(), "127.0.0.1");
    EXPECT_EQ(transport->getHost(), "127.0.0.1");
    EXPECT_EQ(transport->getPort(), server.port());
    EXPECT_FALSE(transport->isSSL());
    EXPECT_EQ(transport->getTransportId(), Transport::TransportId{});
}

// ---- the server program in a process of its own -------------------------

// The usbserver program with its standard input and output on pipes; the
// end of its input stops it.
class ServerProcess {
public:
    bool start()
    {
        child = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{testing_support::peerPath("usbserver/usbserver")},
            testing_support::ChildProcess::Pipes::StdinStdout);
        return child->started();
    }
    ~ServerProcess()
    {
        // There is no child when start was never called.
        if (!child)
            return;
        // Closing the input comes first, so the program can stop by itself before end() deals with
        // the process.
        child->closeInput();
        child->end();
    }
    // A failed ASSERT leaves only this function. The test is marked as failed but goes on with its
    // next statement.
    void command(const std::string& line) { ASSERT_TRUE(child->writeLine(line)); }
    // The next line of output, or empty when none comes in time.
    std::string line(std::chrono::milliseconds limit = testing_support::kWaitLimit)
    {
        std::string text;
        return child->readLine(text, limit) ? text : std::string();
    }

private:
    std::unique_ptr<testing_support::ChildProcess> child;
};

TEST(TransportEndToEnd, ServerProgramReceivesAnswersAndResets)
{
    LogCapture log;
    CoreTestApplication application;
    ServerProcess peer;
    ASSERT_TRUE(peer.start());
    std::string first = peer.line();
    // rfind with position 0 tests for a prefix without searching the rest of the line.
    ASSERT_EQ(first.rfind("LISTENING ", 0), 0u) << first;
    // "LISTENING " is ten characters long; the port number follows it.
    int port = std::stoi(first.substr(10));

    // Declared before the transport, which holds a pointer to it, so that it is destroyed later.
    TransportOwner owner;
    owner.connectionId = 3;
    TCPTransport transport(-1, &application, "127.0.0.1", port, false);
    transport.setOwner(&owner);
    ASSERT_EQ(transport.connect(), "");
    uint8_t* frame = nullptr;
    uint32_t frameSize = 0;
    ASSERT_TRUE(transport.sendMsg(makeMessage(MSG_BIND, payloadBytes(1000, true), 77), frame, frameSize));
    // Without the fixture, the test frees the buffer that sendMsg allocated for the frame.
    std::free(frame);
    EXPECT_EQ(peer.line(), "RECEIVED type=25 address=77 payload=1000");

    // The command names the message type and the payload in hex: type 11 arrives as MSG_PING_ACK,
    // with the three bytes 0a, 0b and 0c.
    peer.command("send 11 0a0b0c");
    msg::Ptr answer = readGuarded(transport);
    ASSERT_TRUE(answer);
    EXPECT_EQ(msg::type(answer.get()), MSG_PING_ACK);
    ASSERT_EQ(msg::payloadLength(answer.get()), 3u);
    EXPECT_EQ(msg::payload(answer.get())[2], 0x0c);

    log.clear();
    peer.command("reset");
    EXPECT_FALSE(readGuarded(transport));
    EXPECT_TRUE(log.contains("Connection 3 remotely disconnected abruptly (rx)"));
    transport.shutdown();
    transport.close();
}

} // namespace
