// Requests of the rest of the program, turned into messages to the server:
// byte layouts, the match rules and where an event stops.

#include "tests/core/ProtocolHandlerFixture.h"
#include "tests/core/ProtocolHandlerRequestCases.h"

#include "core/wire/MessageTypes.h"
#include "core/wire/ServerRequests.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"

#include <gtest/gtest.h>

using namespace proto_test;
using testing_support::pumpPosted;
using testing_support::pumpUntil;

namespace {

TEST(ProtocolHandlerRequests, FirstMessageIsClientReady)
{
    HandlerUnderTest h;
    ASSERT_EQ(h.announcement.size(), 1u);
    EXPECT_EQ(h.announcement[0], messageBytes(MSG_CLIENT_READY, {}));
}

// Every request, posted as the program posts it, gives exactly these bytes.
TEST(ProtocolHandlerRequests, EachRequestBuildsItsMessage)
{
    FakeIdentity identity;
    identity.connectionId = request_cases::ConnectionId;
    identity.serverSerial = request_cases::ServerSerial;
    identity.host = request_cases::Host;
    identity.port = request_cases::Port;
    HandlerUnderTest h(identity);
    for (const request_cases::Case& c : request_cases::all()) {
        SCOPED_TRACE(c.name);
        c.post(app());
        // The handler sends while it runs on this thread: once the request
        // is delivered, a second message would be in the log already.
        ASSERT_TRUE(pumpPosted());
        const std::vector<Bytes> sent = h.sent->take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.expected);
    }
}

// Counts, per id, the events of the request table that reach a recorder
// asked after the handler. The toolkit asks the handler bound last first, so
// the recorder is bound before the handler is created.
std::map<int, size_t> passedOn(const FakeIdentity& identity)
{
    const std::vector<request_cases::Case> cases = request_cases::all();
    std::vector<int> ids;
    for (int id = EVT_ID_FIRST; id <= EVT_ID_LAST; ++id)
        ids.push_back(id);
    EventRecorder seen(ids);
    HandlerUnderTest h(identity);
    for (const request_cases::Case& c : cases)
        c.post(app());
    EXPECT_TRUE(pumpPosted());
    std::map<int, size_t> counts;
    for (const wxThreadEvent& e : seen.events())
        ++counts[e.GetId()];
    return counts;
}

std::map<int, size_t> postedPerId()
{
    // The ids the table's cases post, counted by posting them to a recorder
    // with no handler in front of it.
    std::vector<int> ids;
    for (int id = EVT_ID_FIRST; id <= EVT_ID_LAST; ++id)
        ids.push_back(id);
    EventRecorder seen(ids);
    for (const request_cases::Case& c : request_cases::all())
        c.post(app());
    EXPECT_TRUE(pumpPosted());
    std::map<int, size_t> counts;
    for (const wxThreadEvent& e : seen.events())
        ++counts[e.GetId()];
    return counts;
}

// A request for another connection, another serial or another server leaves
// the handler silent and passes the event on.
TEST(ProtocolHandlerRequests, RequestsForOtherServersPassOnUntouched)
{
    FakeIdentity identity;
    identity.connectionId = request_cases::ConnectionId + 1;
    identity.serverSerial = "ser-1";
    identity.host = "10.9.9.9";
    const std::map<int, size_t> posted = postedPerId();
    EXPECT_EQ(posted.size(), 18u);
    EXPECT_EQ(passedOn(identity), posted);
}

// The acting handler passes every request on except the four that stop at it.
TEST(ProtocolHandlerRequests, ActingHandlerStopsOnlyTheFourIds)
{
    FakeIdentity identity;
    identity.connectionId = request_cases::ConnectionId;
    identity.serverSerial = request_cases::ServerSerial;
    identity.host = request_cases::Host;
    identity.port = request_cases::Port;
    std::map<int, size_t> expected = postedPerId();
    for (int id : {EVT_ID_LIST_REVERSE_CLIENTS, EVT_ID_SEND_DEVICE_PASSWORD, EVT_ID_LIST_IGNORED_DEVICES,
                   EVT_ID_UNIGNORE_DEVICE})
        expected.erase(id);
    EXPECT_EQ(passedOn(identity), expected);
}

TEST(ProtocolHandlerRequests, UseRequestReachesOnlyItsOwnConnection)
{
    FakeIdentity one;
    one.connectionId = 1;
    FakeIdentity two;
    two.connectionId = 2;
    HandlerUnderTest h1(one);
    HandlerUnderTest h2(two);
    QualifiedAddressPayload request;
    request.address = 7;
    request.connectionId = 2;
    postEvent<EVT_ID_USE_DEVICE_REQUEST>(app(), request);
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(h1.sent->size(), 0u);
    const std::vector<Bytes> sent = h2.sent->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], messageBytes(MSG_BIND, {}, 7));
}

// Two connections to servers with one serial: a rename goes to both, a list
// request only to the first handler that acts.
TEST(ProtocolHandlerRequests, SerialMatchesPassOnExceptForTheListRequest)
{
    FakeIdentity one;
    one.connectionId = 1;
    FakeIdentity two;
    two.connectionId = 2;
    HandlerUnderTest h1(one);
    HandlerUnderTest h2(two);

    postEvent<EVT_ID_RENAME_SERVER_REQUEST>(app(), RenameServerPayload(one.serverSerial, "x"));
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(h1.sent->take().size(), 1u);
    EXPECT_EQ(h2.sent->take().size(), 1u);

    StringPayload list;
    list.string = one.serverSerial;
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS>(app(), list);
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(h1.sent->take().size() + h2.sent->take().size(), 1u);
}

TEST(ProtocolHandlerRequests, UnbindStopsAllRequests)
{
    HandlerUnderTest h;
    h.handler->unbindRequestHandlers();
    for (const request_cases::Case& c : request_cases::all())
        c.post(app());
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(h.sent->size(), 0u);
}

// The ignore request needs a server of 2.4.3 or later; an older one gets the
// version message instead.
TEST(ProtocolHandlerRequests, IgnoreRequestIsGatedByServerVersion)
{
    struct Row {
        ServerVersion version;
        bool sends;
    };
    const Row rows[] = {
        {{2, 4, 2}, false}, {{1, 9, 9}, false}, {{2, 3, 9}, false},
        {{2, 4, 3}, true},  {{2, 5, 0}, true},  {{3, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.version.major) << "." << int(row.version.minor) << "."
                                        << int(row.version.revision));
        FakeIdentity identity;
        identity.version = row.version;
        HandlerUnderTest h(identity);
        EventRecorder boxes({EVT_ID_LIST_MESSAGE_BOX});
        request_cases::postIgnore(app(), identity.connectionId, false);
        ASSERT_TRUE(pumpPosted());
        EXPECT_EQ(h.sent->take().size(), row.sends ? 1u : 0u);
        MessageBoxEvent box;
        ASSERT_EQ(boxes.first<EVT_ID_LIST_MESSAGE_BOX>(box), !row.sends);
        if (!row.sends) {
            EXPECT_EQ(box.style, 516);
            EXPECT_EQ(box.text,
                      wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                       "This server is version %u.%u.%u",
                                       row.version.major, row.version.minor, row.version.revision));
        }
    }
}

// Fixed text fields keep a zero end and never end in half a character.
TEST(ProtocolHandlerRequests, NicknameAndSerialAreCutToTheirFields)
{
    HandlerUnderTest h;
    const std::string longAscii(100, 'n');
    // 62 ASCII bytes then a two-byte character: 64 bytes, which cannot fit 63.
    const std::string straddling = std::string(62, 'a') + "\xC3\xA9";
    postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(
        app(), SetDeviceNicknamePayload(9, 3, 1, 2, wxString(std::string(200, 's')), wxString(longAscii)));
    postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(
        app(), SetDeviceNicknamePayload(9, 3, 1, 2, "", wxString::FromUTF8(straddling.c_str())));
    ASSERT_TRUE(pumpUntil([&] { return h.sent->size() == 2; }, testing_support::kWaitLimit));
    const std::vector<Bytes> sent = h.sent->take();

    const uint8_t* p = sent[0].data() + msg::HeaderSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 8), 63), std::string(63, 'n'));
    EXPECT_EQ(p[8 + 63], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 72), 127), std::string(127, 's'));
    EXPECT_EQ(p[72 + 127], 0);

    p = sent[1].data() + msg::HeaderSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 8)), std::string(62, 'a'));
    for (size_t i = 72; i < 200; ++i)
        ASSERT_EQ(p[i], 0) << "serial byte " << i;
}

TEST(ProtocolHandlerRequests, Utf8FitLength)
{
    struct Row {
        std::string text;
        size_t max;
        size_t fit;
    };
    const Row rows[] = {
        {"abc", 3, 3},
        {"abcd", 3, 3},
        {"ab\xC3\xA9", 3, 2},
        {"ab\xC3\xA9", 4, 4},
        {"a\xE2\x82\xAC", 3, 1},
        {"\xF0\x9F\x98\x80z", 4, 4},
        {"\xF0\x9F\x98\x80z", 3, 0},
        {"", 0, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(server_requests::utf8FitLength(row.text.data(), row.text.size(), row.max), row.fit) << row.text;
}

} // namespace
