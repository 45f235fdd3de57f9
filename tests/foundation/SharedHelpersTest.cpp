/*
 * Checks small shared helpers against tables of inputs and expected answers: version order, host
 * and port texts, one address format, the current user's display name and a Blowfish stream. The
 * host tests also go the other way, so that a text passes through a reader, a writer and a reader
 * again and must still name the same server. The name tests put a fake account lookup in place
 * while a test runs. The cipher tests compare the wrappers with a second implementation, built
 * here from the library's block operation, before they turn to refused keys and buffers.
 */
#include "foundation/SharedHelpers.h"
#include "platform/UserInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <mbedtls/blowfish.h>

#include <wx/utils.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    // Expected result of compareVersions(a, b): true if a is strictly lower, so equal versions
    // give false.
    bool lower;
};

// A false row alone cannot tell equal from higher, so some values are enclosed from both sides:
// 3.8 is not below 3.8.1, 3.8.1 is below 3.8, and 3.8 is below 3.8.9. That fits a missing third
// part read as 8.
TEST(CompareVersions, OrdersByNumericParts)
{
    const VersionCase cases[] = {
        {"5.1.3", "5.1.10", true}, // numbers, not text
        {"5.1.10", "5.1.3", false},   {"5.1.3", "5.1.3", false},
        {"5.2.0", "5.10.0", true},    {"4", "5.1.3", true},    // "4" reads as 4.4.4
        {"5", "5.4.4", false},                                 // equal: 5.5.5 against 5.4.4 is higher
        {"5", "5.5.6", true},         {"3.8", "3.8.1", false}, // 3.8 reads as 3.8.8
        {"3.8", "3.8.9", true},       {"3.8.1", "3.8", true},
        {"5.1.3", "", false},                                    // every part of the empty text is 0
        {"", "0.0.1", true},          {" 5.1.3", "6.0.0", true}, // leading blanks before a number
        {"5.1.3beta", "5.1.4", true},                            // digits up to the first other character
        {"x.y.z", "0.0.0", false},    {"-1.0.0", "0.0.0", true},
        {"1.2.3.4", "1.2.5", true}, // minor is "2.3", read as 2; patch 4
        {"1.2.3.4", "1.2.4", false},  {"99999999999.0.0", "2147483646.0.0", false}, // clamped, still above
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

// One table for both readers: nullptr where a reader refuses the text.
struct HostPortCase {
    const char* text;
    const char* typedHost; // typed, default port 17625
    int32_t typedPort;
    const char* storedHost;
    int32_t storedPort;
};

TEST(HostPort, TypedAndStoredFormsReadOneGrammar)
{
    // Only the typed reader takes a default port. A stored text must carry its own, which is why
    // "host" alone passes one reader and not the other.
    constexpr int32_t def = 17625;
    // Ports run from 1 to 65535 and are plain digits, so a sign, a trailing letter or an empty
    // port is refused. Blanks are dropped around the text, before the colon and inside the
    // brackets: " a :7" gives "a" and 7.
    const HostPortCase cases[] = {
        {"host", "host", def, nullptr, 0},
        {"host:5000", "host", 5000, "host", 5000},
        {"  server.local:17625  ", "server.local", 17625, "server.local", 17625},
        {"1.2.3.4:5000", "1.2.3.4", 5000, "1.2.3.4", 5000},
        {"[fe80::1]:5000", "fe80::1", 5000, "fe80::1", 5000},
        {"[fe80::1]", "fe80::1", def, nullptr, 0},
        // Bare: typed it is an address without a port; stored it is the old
        // writer's entry, its port after the last colon.
        {"fe80::1", "fe80::1", def, "fe80:", 1},
        {"fe80::1:5000", "fe80::1:5000", def, "fe80::1", 5000},
        {"host:1", "host", 1, "host", 1},
        {" a :7", "a", 7, "a", 7},
        {"[ fe80::1 ]:7", "fe80::1", 7, "fe80::1", 7},
        {"host:65535", "host", 65535, "host", 65535},
        {"host:0", nullptr, 0, nullptr, 0},
        {"host:65536", nullptr, 0, nullptr, 0},
        {"host:99999999999", nullptr, 0, nullptr, 0},
        {"host:abc", nullptr, 0, nullptr, 0},
        {"host:80x", nullptr, 0, nullptr, 0},
        {"host:-5", nullptr, 0, nullptr, 0},
        {"host:+5", nullptr, 0, nullptr, 0},
        {"host:", nullptr, 0, nullptr, 0},
        {"[fe80::1]:", nullptr, 0, nullptr, 0},
        {"[fe80::1]x", nullptr, 0, nullptr, 0},
        {":5000", nullptr, 0, nullptr, 0},
        {"[]:5000", nullptr, 0, nullptr, 0},
        {"[fe80::1:5000", nullptr, 0, nullptr, 0},
        {"fe]80:5000", nullptr, 0, nullptr, 0},
        {"[[fe80::1]:5000", nullptr, 0, nullptr, 0},
        {"", nullptr, 0, nullptr, 0},
        {" \t ", nullptr, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        // The marks "unset" and -1 show that a refused read leaves its output alone: after
        // "host:0" both must still be there.
        HostPort typed{"unset", -1};
        EXPECT_EQ(readTypedHostPort(c.text, def, typed), c.typedHost != nullptr) << '"' << c.text << '"';
        EXPECT_EQ(typed.host.utf8_string(), c.typedHost ? c.typedHost : "unset") << '"' << c.text << '"';
        EXPECT_EQ(typed.port, c.typedHost ? c.typedPort : -1) << '"' << c.text << '"';
        HostPort stored{"unset", -1};
        EXPECT_EQ(readStoredHostPort(c.text, stored), c.storedHost != nullptr) << '"' << c.text << '"';
        EXPECT_EQ(stored.host.utf8_string(), c.storedHost ? c.storedHost : "unset") << '"' << c.text << '"';
        EXPECT_EQ(stored.port, c.storedHost ? c.storedPort : -1) << '"' << c.text << '"';
    }
}

// A NUL or another control character is in no host: both readers refuse it
// (the written form would lose what follows a NUL wherever it is handed on).
TEST(HostPort, ControlCharactersInTheHostAreRefused)
{
    // The explicit lengths keep the embedded NULs, since a plain C string would end at the first
    // one. The third literal is split because a hex escape takes every hex digit that follows:
    // unsplit, \x12 would swallow the digits of 4999999999.
    const std::string texts[] = {std::string("server.local\0x:5000", 20), std::string("ser\x12ver:5000"),
                                 std::string("\x02 3.\0\0\0\x12"
                                             "4999999999",
                                             16),
                                 std::string("host\x7f:1")};
    for (const std::string& text : texts) {
        const wxString wide = wxString::FromUTF8(text.data(), text.size());
        // Makes sure the conversion kept the NULs and dropped nothing; a shortened text would test
        // something else.
        ASSERT_EQ(wide.length(), text.size());
        HostPort read;
        EXPECT_FALSE(readTypedHostPort(wide, 17625, read)) << text.size();
        EXPECT_FALSE(readStoredHostPort(wide, read)) << text.size();
    }
}

// A host that contains colons gets brackets when written, since otherwise its last group and the
// port could not be told apart: "::" with port 5000 becomes "[::]:5000".
TEST(HostPort, WrittenFormReadsBackAsBothReaders)
{
    const std::pair<const char*, const char*> written[] = {
        {"host", "host:5000"}, {"1.2.3.4", "1.2.3.4:5000"}, {"fe80::1", "[fe80::1]:5000"}, {"::", "[::]:5000"}};
    for (const auto& w : written) {
        const wxString text = hostPortText(w.first, 5000);
        EXPECT_EQ(text.utf8_string(), w.second);
        HostPort typed;
        HostPort stored;
        // The default of 1 differs from the written port, so a result of 5000 can only have come
        // from the text.
        ASSERT_TRUE(readTypedHostPort(text, 1, typed)) << w.second;
        ASSERT_TRUE(readStoredHostPort(text, stored)) << w.second;
        EXPECT_EQ(typed.host.utf8_string(), w.first);
        EXPECT_EQ(stored.host.utf8_string(), w.first);
        EXPECT_EQ(typed.port, 5000);
        EXPECT_EQ(stored.port, 5000);
    }
}

// A host keeps the brackets it was typed with: its list entry is "%s:%d" of
// it, and that entry names the same server when read back.
TEST(HostPort, TypedHostsMakeEntriesThatReadBackAsTheSameServer)
{
    // The typed text, the list entry made of it, and the bare host and port that the entry must
    // give when read back. An unbracketed "fe80::1" becomes "fe80::1:17625", which the stored
    // reader splits at the last colon.
    const struct {
        const char* typed;
        const char* entry;
        const char* host;
        int32_t port;
    } cases[] = {
        {"fe80::1", "fe80::1:17625", "fe80::1", 17625}, {"[fe80::1]:8080", "[fe80::1]:8080", "fe80::1", 8080},
        {"[::1]", "[::1]:17625", "::1", 17625},         {"host:17625", "host:17625", "host", 17625},
        {"host", "host:17625", "host", 17625},
    };
    for (const auto& c : cases) {
        HostPort typed;
        ASSERT_TRUE(readTypedHostPort(c.typed, 17625, typed)) << c.typed;
        EXPECT_EQ(typedHostPortText(typed).utf8_string(), c.entry);
        HostPort stored;
        ASSERT_TRUE(readStoredHostPort(typedHostPortText(typed), stored)) << c.entry;
        EXPECT_EQ(stored.host.utf8_string(), c.host);
        EXPECT_EQ(stored.port, c.port);
        // The spelling must survive the round trip too: "[::1]" keeps its brackets and "fe80::1"
        // gains none, so comparing the two as text still finds the same server.
        EXPECT_EQ(typedHost(stored), typedHost(typed)) << c.entry;
        // The host an event carries reads as the typed one.
        HostPort carried;
        // Here host and port arrive separately, so the host may be bare or in brackets but must
        // not bring a port of its own: "b:2" is refused below.
        ASSERT_TRUE(readEventHost(typedHost(typed), typed.port, carried)) << c.typed;
        EXPECT_EQ(typedHostPortText(carried), typedHostPortText(typed));
    }
    // Shared by all the refused calls that follow, so a host written by one of them would show in
    // the check at the end.
    HostPort refused{"unset", -1};
    for (const char* host : {"b:2", "[::1", "[[::1]]", "", "[]", "a,b\x01"})
        EXPECT_FALSE(readEventHost(host, 17625, refused)) << host;
    EXPECT_FALSE(readEventHost("host", 0, refused));
    EXPECT_FALSE(readEventHost("host", 65536, refused));
    EXPECT_EQ(refused.host, "unset");
    // Shown: in brackets once, however the host came.
    EXPECT_EQ(hostPortText("[::1]", 5).utf8_string(), "[::1]:5");
    EXPECT_EQ(bareHost("[::1]"), "::1");
    EXPECT_EQ(bareHost("::1"), "::1");
}

// The accepted length is 21 to 29 characters, with rows on both sides of each limit. The single
// dash may stand anywhere, even first, while a second dash, a colon or a dot rules the text out.
TEST(IsFarlinkAddress, NeedsLengthAndOneDash)
{
    const std::string twenty = "abcdefghij-bcdefghij"; // 20 with the dash
    struct Case {
        std::string text;
        bool farlink;
    };
    const Case cases[] = {
        {twenty + "x", true},                             // 21
        {std::string(28, 'a').replace(3, 1, "-"), true},  // 28
        {std::string(29, '7').replace(20, 1, "-"), true}, // 29
        {twenty, false},                                  // 20
        {std::string(30, 'a').replace(3, 1, "-"), false}, // 30
        {std::string(25, 'a'), false},                    // no dash
        {std::string(25, 'a').replace(3, 1, "-").replace(9, 1, "-"), false},
        {std::string(25, 'a').replace(3, 1, "-").replace(9, 1, ":"), false},
        {std::string(25, 'a').replace(3, 1, "-").replace(9, 1, "."), false},
        {"-" + std::string(20, 'Z'), true}, // dash anywhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFarlinkAddress(c.text), c.farlink) << c.text << " (" << c.text.size() << ")";
}

// Stands in for the account database. It keeps the login it was asked for, and on a failed lookup
// it returns before touching the output.
class FakeUserInfo : public platform::UserInfo {
public:
    bool answers = true;
    std::string name;
    std::string askedFor;
    bool fullName(const std::string& login, std::string* out) override
    {
        askedFor = login;
        if (!answers)
            return false;
        *out = name;
        return true;
    }
};

class CurrentUserName : public ::testing::Test {
protected:
    void SetUp() override { platform::setUserInfo(&fake); }
    // The platform layer was given a pointer to a member of this fixture, so it must be taken back
    // before the fixture is destroyed.
    void TearDown() override { platform::setUserInfo(nullptr); }
    FakeUserInfo fake;
};

TEST_F(CurrentUserName, FullNameThenLoginInBrackets)
{
    const wxString login = wxGetUserId();
    fake.name = "Jane Doe";
    EXPECT_EQ(currentUserName(), "Jane Doe (" + login + ")");
    EXPECT_EQ(fake.askedFor, login.utf8_string());

    fake.name = "J\xC3\xBCrgen M\xC3\xBCller"; // UTF-8 in the account database
    EXPECT_EQ(currentUserName(), wxString::FromUTF8("J\xC3\xBCrgen M\xC3\xBCller (") + login + ")");

    fake.name.clear();
    // An empty full name is still an answer, so no other name replaces it and the text starts with
    // the blank before the bracket. Only a failed lookup leads to the fallback tested next.
    EXPECT_EQ(currentUserName(), " (" + login + ")");
}

TEST_F(CurrentUserName, FailedLookupFallsBackToToolkitName)
{
    fake.answers = false;
    EXPECT_EQ(currentUserName(), wxGetUserName() + " (" + wxGetUserId() + ")");
}

std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// CFB64 written out over the cipher's single-block operation, with the
// vector the servers use: the wrappers must produce exactly this stream.
std::vector<unsigned char> referenceCfb64(const std::vector<unsigned char>& key,
                                          const std::vector<unsigned char>& plain)
{
    std::array<unsigned char, 8> iv = {0x5A, 0x52, 0x55, 0x53, 0x42, 0x53, 0x48, 0x52};
    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    // The library takes the key length in bits: the 14 bytes of "admin-password" are passed as
    // 112.
    mbedtls_blowfish_setkey(&ctx, key.data(), static_cast<unsigned>(key.size() * 8));
    std::vector<unsigned char> out(plain.size());
    std::array<unsigned char, 8> stream{};
    for (size_t i = 0; i < plain.size(); ++i) {
        // A new keystream block is needed every 8 bytes. By then iv holds the last 8 ciphertext
        // bytes, so byte 8 is masked with the encryption of out[0] to out[7]. A short last block
        // uses only the start of its keystream.
        if (i % 8 == 0)
            mbedtls_blowfish_crypt_ecb(&ctx, MBEDTLS_BLOWFISH_ENCRYPT, iv.data(), stream.data());
        out[i] = plain[i] ^ stream[i % 8];
        iv[i % 8] = out[i];
    }
    mbedtls_blowfish_free(&ctx);
    return out;
}

TEST(Blowfish, MatchesChannelStreamAndRoundTrips)
{
    const auto key = bytes("admin-password");
    // The lengths lie around the 8-byte block: nothing, less than a block, exactly one, one byte
    // more, and many. Zero bytes must succeed as well.
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 1000u}) {
        std::vector<unsigned char> plain(length);
        for (size_t i = 0; i < length; ++i)
            plain[i] = static_cast<unsigned char>(i * 37 + 11);
        // Filled with 0xEE so that output bytes the wrapper leaves unwritten show up as
        // differences.
        std::vector<unsigned char> cipher(length, 0xEE), again(length, 0xEE), back(length, 0xEE);
        const auto n = static_cast<int32_t>(length);
        ASSERT_TRUE(blowfishEncrypt(key.data(), int32_t(key.size()), plain.data(), cipher.data(), n));
        EXPECT_EQ(cipher, referenceCfb64(key, plain)) << length;
        // No state survives a call: the same plaintext gives the same ciphertext.
        ASSERT_TRUE(blowfishEncrypt(key.data(), int32_t(key.size()), plain.data(), again.data(), n));
        EXPECT_EQ(again, cipher);
        ASSERT_TRUE(blowfishDecrypt(key.data(), int32_t(key.size()), cipher.data(), back.data(), n));
        EXPECT_EQ(back, plain) << length;
    }
}

// Input and output are the same buffer. Decryption feeds the ciphertext back, so a byte
// overwritten before it was saved would spoil the following block. The 36 bytes make four whole
// blocks and a partial one.
TEST(Blowfish, WorksInPlace)
{
    const auto key = bytes("12345678");
    auto data = bytes("an odd-length administration request");
    const auto original = data;
    const auto n = static_cast<int32_t>(data.size());
    ASSERT_TRUE(blowfishEncrypt(key.data(), 8, data.data(), data.data(), n));
    EXPECT_NE(data, original);
    ASSERT_TRUE(blowfishDecrypt(key.data(), 8, data.data(), data.data(), n));
    EXPECT_EQ(data, original);
}

TEST(Blowfish, KeyLengthLimitsAreRefusedWithZeroedOutput)
{
    // One byte over the longest accepted key, so that the 57-byte case still points at real
    // memory.
    const std::vector<unsigned char> longKey(57, 'k');
    const auto plain = bytes("secret request text");
    const auto n = static_cast<int32_t>(plain.size());
    struct Case {
        int32_t keyLength;
        bool accepted;
    };
    // Keys of 4 to 56 bytes are accepted, which is the library's range of 32 to 448 bits.
    const Case cases[] = {{0, false}, {3, false}, {4, true}, {56, true}, {57, false}, {-1, false}};
    for (const auto& c : cases) {
        testing_support::LogCapture log;
        std::vector<unsigned char> out(plain.size(), 0xEE);
        for (bool encrypt : {true, false}) {
            // Refilled for each direction: the zeros left by a refused encryption would otherwise
            // let the decryption check pass without a write.
            std::fill(out.begin(), out.end(), 0xEE);
            const bool ok = encrypt ? blowfishEncrypt(longKey.data(), c.keyLength, plain.data(), out.data(), n)
                                    : blowfishDecrypt(longKey.data(), c.keyLength, plain.data(), out.data(), n);
            EXPECT_EQ(ok, c.accepted) << c.keyLength;
            if (!c.accepted) {
                EXPECT_EQ(out, std::vector<unsigned char>(plain.size(), 0)) << c.keyLength;
            }
        }
        // Each refusal logs one line, and both directions are tried, hence two.
        EXPECT_EQ(log.count("Blowfish: key of"), c.accepted ? 0u : 2u) << c.keyLength;
    }
}

TEST(Blowfish, RefusesUnusableBuffers)
{
    const auto key = bytes("12345678");
    unsigned char out[4] = {1, 2, 3, 4};
    testing_support::LogCapture log;
    EXPECT_FALSE(blowfishEncrypt(nullptr, 8, out, out, 4));
    EXPECT_FALSE(blowfishEncrypt(key.data(), 8, nullptr, out, 4));
    EXPECT_FALSE(blowfishDecrypt(key.data(), 8, out, nullptr, 4));
    EXPECT_FALSE(blowfishDecrypt(key.data(), 8, out, out, -1));
    // With a length of 0 the null buffers are accepted and nothing is logged, so the four lines
    // counted below belong to the four refusals above.
    EXPECT_TRUE(blowfishEncrypt(key.data(), 8, nullptr, nullptr, 0));
    EXPECT_EQ(log.count("Blowfish:"), 4u);
}

} // namespace
