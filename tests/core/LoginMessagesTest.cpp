// The connection's own messages: the login message's bytes, the reading of
// login answers (built by the simulated server's independent encoder), the
// time reply and the debug-level switch.
#include "core/wire/LoginMessages.h"

#include "LoginScript.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lm = login_messages;

namespace {

// Builds login, time-reply and debug-level messages with the production code and compares their
// raw bytes at fixed offsets; login answers go the other way, encoded by the simulated server and
// read back by readLoginAnswer. Messages are single heap blocks held in Owned, whose deleter
// passes them to msg::release, so a failed ASSERT that leaves a test early still frees its block.
// The payload starts at byte 33, which is the base of the offsets used below.
struct MessageDeleter {
    void operator()(uint8_t* m) const { msg::release(m); }
};
using Owned = std::unique_ptr<uint8_t, MessageDeleter>;

// The encoded vector dies on return, so its bytes are copied into a block of their own that the
// returned Owned releases.
Owned asMessage(const simserver::SimMessage& m)
{
    std::vector<uint8_t> bytes = m.encode();
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return Owned(block);
}

// Copies by length, not up to a NUL, so padding and terminators can be compared too. Nothing
// checks the range: offset plus size must lie within the message.
std::string field(const uint8_t* m, size_t offset, size_t size)
{
    return std::string(reinterpret_cast<const char*>(m + offset), size);
}

struct NameCase {
    const char* label;
    wxString user;
    std::string expectedUser; // the field's text before its NUL
};

class LoginMessageNames : public ::testing::TestWithParam<NameCase> { };

// Of a 64-byte field one byte is kept for the NUL. With 62 letters and a two-byte character the
// text would need 64 bytes, so the whole character goes and 62 bytes remain.
TEST_P(LoginMessageNames, FieldsHoldAtMost63BytesAndNeverSplitACharacter)
{
    const NameCase& c = GetParam();
    Owned m(lm::makeLoginMsg(c.user, "box"));
    ASSERT_TRUE(m);
    EXPECT_EQ(msg::type(m.get()), MSG_LOGIN);
    EXPECT_EQ(msg::payloadLength(m.get()), 128u);
    std::string user = field(m.get(), 33, 64);
    EXPECT_EQ(user.substr(0, c.expectedUser.size()), c.expectedUser);
    // Always terminated within the field, and zero to its end.
    EXPECT_EQ(user.find_first_not_of('\0', c.expectedUser.size()), std::string::npos);
    // The second field starts at 33 + 64 = 97. The explicit length 4 keeps the NUL in the expected
    // text.
    EXPECT_EQ(field(m.get(), 97, 4), std::string("box\0", 4));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginMessageNames,
    ::testing::Values(NameCase{"Short", "Jane Doe (jdoe)", "Jane Doe (jdoe)"}, NameCase{"Empty", "", ""},
                      NameCase{"Exactly63", wxString('a', 63), std::string(63, 'a')},
                      NameCase{"LongerIsCut", wxString('b', 100), std::string(63, 'b')},
                      // 62 bytes and a two-byte character: the character does not fit.
                      NameCase{"MultibyteAtTheEdge", wxString('c', 62) + wxString::FromUTF8("\xc3\xa9"),
                               std::string(62, 'c')},
                      NameCase{"MultibyteInside", wxString::FromUTF8("J\xc3\xb6rg"), "J\xc3\xb6rg"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(LoginAnswer, ShorterThanItsFixedPartIsRefused)
{
    simserver::LoginAnswerFields fields;
    // One byte short of the fixed part; 187 below is the smallest length accepted.
    fields.payloadLength = 186;
    Owned m = asMessage(simserver::makeLoginAnswer(fields));
    lm::LoginAnswer answer;
    EXPECT_FALSE(lm::readLoginAnswer(m.get(), answer));
    fields.payloadLength = 187;
    m = asMessage(simserver::makeLoginAnswer(fields));
    EXPECT_TRUE(lm::readLoginAnswer(m.get(), answer));
    EXPECT_FALSE(answer.hasRemoteAdmin);
}

TEST(LoginAnswer, TextFieldsStopAtTheirEnd)
{
    simserver::LoginAnswerFields fields;
    fields.serial = std::string(50, 'S');      // fills its 37 bytes, no NUL
    fields.serverName = std::string(128, 'N'); // fills its field too
    Owned m = asMessage(simserver::makeLoginAnswer(fields));
    lm::LoginAnswer answer;
    ASSERT_TRUE(lm::readLoginAnswer(m.get(), answer));
    // Of the 50 characters given, the reader must stop at 37 without finding a NUL.
    EXPECT_EQ(answer.serverSerial, wxString('S', 37));
    EXPECT_EQ(answer.serverName, wxString('N', 128));
}

TEST(LoginAnswer, ServerNameStartingWithNulIsNotTaken)
{
    simserver::LoginAnswerFields fields;
    // The length 7 is needed: built from the bare literal, the string would end at its leading NUL
    // and "hidden" would never be sent.
    fields.serverName = std::string("\0hidden", 7);
    Owned m = asMessage(simserver::makeLoginAnswer(fields));
    lm::LoginAnswer answer;
    ASSERT_TRUE(lm::readLoginAnswer(m.get(), answer));
    EXPECT_TRUE(answer.serverName.empty());
}

TEST(LoginAnswer, AuthorisationIsSigned)
{
    simserver::LoginAnswerFields fields;
    // Read as unsigned and then widened, this would come back as a large positive number.
    fields.farlinkAuthorized = -1;
    Owned m = asMessage(simserver::makeLoginAnswer(fields));
    lm::LoginAnswer answer;
    ASSERT_TRUE(lm::readLoginAnswer(m.get(), answer));
    EXPECT_EQ(answer.farlinkAuthorized, -1);
}

TEST(TimeReply, CarriesTheSecondsLittleEndian)
{
    Owned m(lm::makeTimeReply(0x01020304u));
    ASSERT_TRUE(m);
    EXPECT_EQ(msg::type(m.get()), MSG_TIME_REPLY);
    EXPECT_EQ(msg::payloadLength(m.get()), 4u);
    // The lowest byte goes first: 0x01020304 is sent as 04 03 02 01.
    EXPECT_EQ(field(m.get(), 33, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(SetDebugLevel, TextIsCutAt32BytesWithoutTerminator)
{
    Owned m(lm::makeSetDebugLevelMsg(1, wxString('x', 40)));
    ASSERT_TRUE(m);
    EXPECT_EQ(msg::type(m.get()), MSG_SET_DEBUG_LEVEL);
    // One level byte at 33, then 32 bytes of text from 34, however long the text given.
    EXPECT_EQ(msg::payloadLength(m.get()), 33u);
    EXPECT_EQ(m.get()[33], 1);
    EXPECT_EQ(field(m.get(), 34, 32), std::string(32, 'x'));

    Owned shortText(lm::makeSetDebugLevelMsg(0, "run"));
    // Shorter text is filled up with zeros: 3 + 29 = 32 bytes.
    EXPECT_EQ(field(shortText.get(), 34, 32), std::string("run") + std::string(29, '\0'));
}

} // namespace
