// Server messages turned into thread events, log lines and driver traffic.

#include "tests/core/ProtocolHandlerFixture.h"

#include "core/wire/MessageTypes.h"
#include "foundation/Language.h"
#include "payloads/BindAckEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RemoteExecResponse.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/StartServerAdminPayload.h"
#include "payloads/UnbindAckEvent.h"

#include <gtest/gtest.h>

using namespace proto_test;
using testing_support::LogCapture;
using testing_support::pumpFor;
using testing_support::pumpUntil;

namespace {

// The recorder binds to these ids alone, so a check that no event arrived covers this list and
// nothing beyond it; an id left out would be posted unnoticed. The use request that askToBind
// posts is not among them and so never counts as an answer.
const std::vector<int> allServerEvents = {
    EVT_ID_DEVICE_EVENT,
    EVT_ID_BIND_ACK,
    EVT_ID_UNBIND_ACK,
    EVT_ID_DEVICE_PASSWORD_NEEDED,
    EVT_ID_LIST_MESSAGE_BOX,
    EVT_ID_MESSAGE_BOX,
    EVT_ID_SERVER_CONFIG_CHANGED,
    EVT_ID_START_SERVER_ADMIN,
    EVT_ID_REMOTE_EXEC_RESPONSE,
    EVT_ID_LIST_REVERSE_CLIENTS_ACK,
    EVT_ID_USE_DEVICE,
    EVT_ID_SERVER_USE_DEVICE,
    EVT_ID_IGNORED_DEVICES_LIST,
};

// Each test feeds a message in with deliver and then reads the recorder or the log. The message
// goes straight to dispatchMessage on the test's thread rather than through the receive queue, so
// the results are there once the posted events have been pumped.
class ProtocolHandlerMessages : public testing::Test {
protected:
    // Runs one server message through the table and delivers what it posts.
    void deliver(uint8_t type, const Bytes& payload, uint32_t address = 0)
    {
        // A bind answer counts only while a use of that address is pending, so the request goes
        // first. The wait inside has a time limit and its outcome is not checked; if no bind is
        // sent, the answer is dispatched all the same.
        if (type == MSG_BIND_ACK)
            h.askToBind(address);
        h.handler->dispatchMessage(makeServerMessage(type, payload, address));
        testing_support::pumpPosted();
    }

    // Order matters: the recorder is declared after the handler, so it is built second and
    // destroyed first, and it is already unbound when the handler's destructor stops its receive
    // thread.
    HandlerUnderTest h;
    EventRecorder events{allServerEvents};
};

// Announcement payload with every field set to a recognisable value.
Bytes fullAnnouncement(size_t length, uint8_t stateByte)
{
    // The longest layout, offsets 0 to 498. The zero fill ends each text with a NUL, as putText
    // copies none.
    Bytes p(499, 0);
    putLe16(p, 0, 0x1234);
    putLe16(p, 2, 0xABCD);
    putText(p, 4, "Vendor \xC3\xA9");
    putText(p, 68, "Product");
    // The top bit is set, so an address narrowed or changed on the way to the event would not
    // compare equal.
    putLe32(p, 132, 0x80000007u);
    p[136] = stateByte;
    // Offsets 137 to 152 hold 0xA0 to 0xAF; checking the first and last byte in the event shows a
    // shift by even one position.
    for (int i = 0; i < 16; ++i)
        p[137 + i] = static_cast<uint8_t>(0xA0 + i);
    p[153] = 192;
    p[154] = 168;
    p[155] = 1;
    p[156] = 20;
    putText(p, 157, "Nick");
    p[221] = 1;
    p[222] = 2;
    p[223] = 3;
    p[224] = 4;
    p[225] = 5;
    putText(p, 226, "client-7");
    // Offsets 290 to 305 hold 0x20 to 0x2F. None is zero, so a filled address differs from the
    // all-zero default that stands for an absent one.
    for (int i = 0; i < 16; ++i)
        p[290 + i] = static_cast<uint8_t>(0x20 + i);
    putText(p, 306, "SERIAL-9");
    putText(p, 434, "laptop");
    p[498] = 1;
    // Cuts the tail off or pads it with zeros: 226 drops everything from the client id on, while
    // 600 adds 101 bytes the handler has to ignore.
    p.resize(length);
    return p;
}

// An optional field counts only when the payload holds its full width. The lengths come in pairs
// around each limit: the client id fills offsets 226 to 289, so 289 bytes leave it empty and 290
// bytes deliver it.
TEST_F(ProtocolHandlerMessages, DeviceAnnouncementByLength)
{
    struct Row {
        size_t length;
        bool clientId, ip6, serial, hostname, hide;
    };
    const Row rows[] = {
        {226, false, false, false, false, false}, {289, false, false, false, false, false},
        {290, true, false, false, false, false},  {305, true, false, false, false, false},
        {306, true, true, false, false, false},   {433, true, true, false, false, false},
        {434, true, true, true, false, false},    {497, true, true, true, false, false},
        {498, true, true, true, true, false},     {499, true, true, true, true, true},
        {600, true, true, true, true, true},
    };
    const std::array<uint8_t, 16> zero16{};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // first() returns the oldest recorded event, so without this each later row would be
        // checked against the event of the first.
        events.clear();
        deliver(MSG_DEVICE_INFO, fullAnnouncement(row.length, 3));
        DeviceEvent d;
        ASSERT_TRUE(events.first<EVT_ID_DEVICE_EVENT>(d));
        EXPECT_EQ(d.idVendor, 0x1234);
        EXPECT_EQ(d.idProduct, 0xABCD);
        EXPECT_EQ(d.vendor, wxString::FromUTF8("Vendor \xC3\xA9"));
        EXPECT_EQ(d.product, "Product");
        EXPECT_EQ(d.address, 0x80000007u);
        EXPECT_EQ(d.state, 3);
        EXPECT_EQ(d.boundConnectionUUID[0], 0xA0);
        EXPECT_EQ(d.boundConnectionUUID[15], 0xAF);
        EXPECT_EQ(d.boundConnectionIp, (std::array<uint8_t, 4>{192, 168, 1, 20}));
        EXPECT_EQ(d.nickname, "Nick");
        EXPECT_EQ(d.numConfigurations, 1);
        EXPECT_EQ(d.numInterfacesInFirstConfiguration, 2);
        EXPECT_EQ(d.firstInterfaceClass, 3);
        EXPECT_EQ(d.firstInterfaceSubClass, 4);
        EXPECT_EQ(d.firstInterfaceProtocol, 5);
        // At length 289 all the letters of "client-7" are present, yet the result is empty: the
        // width of the field decides, not where its text ends.
        EXPECT_EQ(d.clientId, row.clientId ? "client-7" : "");
        EXPECT_EQ(d.boundConnectionIp6 != zero16, row.ip6);
        if (row.ip6) {
            EXPECT_EQ(d.boundConnectionIp6[15], 0x2F);
        }
        EXPECT_EQ(d.deviceSerial, row.serial ? "SERIAL-9" : "");
        EXPECT_EQ(d.boundClientHostname, row.hostname ? "laptop" : "");
        EXPECT_EQ(d.hideClientInfo, row.hide);
        // From the connection.
        const FakeIdentity id;
        EXPECT_EQ(d.connectionId, id.connectionId);
        EXPECT_EQ(d.serverSerial, id.serverSerial);
        EXPECT_EQ(d.serverName, id.serverName);
        EXPECT_EQ(d.serverInterfaceName, id.interfaceName);
        EXPECT_EQ(d.connectionUUID, id.uuid);
    }
}

TEST_F(ProtocolHandlerMessages, DeviceStateIsTheLowTwoBits)
{
    // The upper six bits must not leak into the state: 0xFD ends in binary 01 and gives 1, and
    // 0x04 gives 0.
    const std::pair<uint8_t, uint8_t> rows[] = {{0x00, 0}, {0x01, 1}, {0x02, 2}, {0x03, 3},
                                                {0x04, 0}, {0x07, 3}, {0xFD, 1}, {0xFE, 2}};
    for (const auto& row : rows) {
        events.clear();
        deliver(MSG_DEVICE_INFO, fullAnnouncement(226, row.first));
        DeviceEvent d;
        ASSERT_TRUE(events.first<EVT_ID_DEVICE_EVENT>(d));
        EXPECT_EQ(d.state, row.second) << int(row.first);
    }
}

// A text that fills its field without a NUL ends at the field's end.
TEST_F(ProtocolHandlerMessages, UnterminatedFieldsStopAtTheirWidth)
{
    Bytes p = fullAnnouncement(226, 1);
    // Both 64-byte fields are filled to the last byte. A vendor read that ran on would pick up the
    // first 'p', and a product read would pick up 0x07, the low byte of the address at offset 132.
    std::fill(p.begin() + 4, p.begin() + 68, 'v');
    std::fill(p.begin() + 68, p.begin() + 132, 'p');
    deliver(MSG_DEVICE_INFO, p);
    DeviceEvent d;
    ASSERT_TRUE(events.first<EVT_ID_DEVICE_EVENT>(d));
    EXPECT_EQ(d.vendor, wxString(std::string(64, 'v')));
    EXPECT_EQ(d.product, wxString(std::string(64, 'p')));
}

// The length must be at least 4, since putLe32 writes four bytes without a bounds check. Negative
// values go out in two's complement: -6 becomes FA FF FF FF.
Bytes status(int32_t value, size_t length = 4)
{
    Bytes p(length, 0);
    putLe32(p, 0, static_cast<uint32_t>(value));
    return p;
}

// Result 4 is the common failure: -4 and -5 give it, and so do values with no result of their own,
// such as 0, 5 and -2. Only 1 is success; other positive values are not.
TEST_F(ProtocolHandlerMessages, BindStatusesMapToResults)
{
    struct Row {
        int32_t status;
        int32_t result;
    };
    const Row rows[] = {{1, 0}, {-1, 1}, {-4, 4}, {-5, 4}, {0, 4}, {5, 4}, {-2, 4}, {-7, 6}, {-8, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        events.clear();
        // 65686 is the smallest size at which status 1 succeeds; one byte less would turn the
        // first row's result from 0 into 4.
        deliver(MSG_BIND_ACK, status(row.status, 65686), 42);
        BindAckEvent ack;
        ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
        EXPECT_EQ(ack.address, 42u);
        EXPECT_EQ(ack.connectionId, FakeIdentity().connectionId);
        EXPECT_EQ(ack.resultCode, row.result);
        EXPECT_FALSE(ack.boundOnServer) << "bound and taken, or not bound";
        EXPECT_EQ(events.count(EVT_ID_DEVICE_PASSWORD_NEEDED), 0u);
    }
}

TEST_F(ProtocolHandlerMessages, BindNeedingPasswordPostsOnlyThePasswordRequest)
{
    // Four bytes are enough here, because the room for the driver's data is demanded of a
    // successful answer only.
    deliver(MSG_BIND_ACK, status(-6), 42);
    EXPECT_EQ(events.count(EVT_ID_BIND_ACK), 0u);
    QualifiedAddressPayload device;
    ASSERT_TRUE(events.first<EVT_ID_DEVICE_PASSWORD_NEEDED>(device));
    EXPECT_EQ(device.address, 42u);
    EXPECT_EQ(device.connectionId, FakeIdentity().connectionId);
}

// A successful answer without room for what the driver channel writes after
// the device data fails the use instead of reaching the driver; the result
// says the server bound the device, so that the program releases it.
TEST_F(ProtocolHandlerMessages, ShortSuccessfulBindAnswerFailsTheUse)
{
    LogCapture log;
    // The bare status, a size in between, and one byte under the limit of 65686.
    for (size_t length : {4u, 100u, 65685u}) {
        SCOPED_TRACE(length);
        events.clear();
        deliver(MSG_BIND_ACK, status(1, length), 42);
        BindAckEvent ack;
        ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
        EXPECT_EQ(ack.resultCode, 4);
        EXPECT_TRUE(ack.boundOnServer);
        EXPECT_EQ(ack.address, 42u);
    }
    // The capture spans the whole loop, so three lines mean one for each length.
    EXPECT_EQ(log.count("fewer than the 65686 the driver needs"), 3u);
}

TEST_F(ProtocolHandlerMessages, UnbindAnswer)
{
    deliver(MSG_DEVICE_UNBIND, status(0), 9);
    UnbindAckEvent ack;
    ASSERT_TRUE(events.first<EVT_ID_UNBIND_ACK>(ack));
    EXPECT_EQ(ack.address, 9u);
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(ack.connectionId, FakeIdentity().connectionId);
    EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), 0u);

    // Emptied so that the zero count below speaks of the failed answer alone; the successful one
    // has already recorded an unbind event.
    events.clear();
    deliver(MSG_DEVICE_UNBIND, status(-3), 9);
    EXPECT_EQ(events.count(EVT_ID_UNBIND_ACK), 0u);
    MessageBoxEvent box;
    ASSERT_TRUE(events.first<EVT_ID_LIST_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, "There was an error unsharing this device");
    EXPECT_EQ(box.style, 516);
}

// The id takes offsets 171 to 186, the pin 187 to 190, and the last byte 191. Lengths above 192
// are padded with zeros.
Bytes serverConfig(size_t length)
{
    Bytes p(192, 0);
    putText(p, 0, "Renamed hub");
    putText(p, 128, "cfg-text");
    p[169] = 1;
    p[170] = 2;
    for (int i = 0; i < 16; ++i)
        p[171 + i] = static_cast<uint8_t>(i + 1);
    p[187] = 9;
    p[188] = 8;
    p[189] = 7;
    p[190] = 6;
    // Read as a signed byte this is -1, the value expected in farlinkAuthorized.
    p[191] = 0xFF;
    p.resize(length);
    return p;
}

// Fields past the fixed part arrive in groups, whole or not at all. At 186 bytes the id lacks its
// last byte, so the availability flags stay false too; at 191 the pin is complete but byte 191 is
// not there, so the pin stays zero as well.
TEST_F(ProtocolHandlerMessages, ServerConfigByLength)
{
    struct Row {
        size_t length;
        bool farlink, pin;
    };
    const Row rows[] = {{165, false, false}, {186, false, false}, {187, true, false},
                        {191, true, false},  {192, true, true},   {300, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        events.clear();
        deliver(MSG_SERVER_CONFIG, serverConfig(row.length));
        ServerConfigChangedEvent c;
        ASSERT_TRUE(events.first<EVT_ID_SERVER_CONFIG_CHANGED>(c));
        EXPECT_EQ(c.connectionId, FakeIdentity().connectionId);
        EXPECT_EQ(c.serverName, "Renamed hub");
        EXPECT_EQ(c.configText, "cfg-text");
        EXPECT_EQ(c.farlinkAvailable, row.farlink);
        EXPECT_EQ(c.farlinkEnabled, row.farlink);
        EXPECT_EQ(c.farlinkId[15], row.farlink ? 16 : 0);
        EXPECT_EQ(c.farlinkPin, row.pin ? (std::array<uint8_t, 4>{9, 8, 7, 6}) : (std::array<uint8_t, 4>{}));
        EXPECT_EQ(c.farlinkAuthorized, row.pin ? -1 : 0);
    }
}

TEST_F(ProtocolHandlerMessages, ServerConfigWithEmptyName)
{
    Bytes p = serverConfig(165);
    // Leaves "enamed hub" behind the NUL, so the name is empty only if reading stops at the first
    // NUL. The event is still posted.
    p[0] = 0;
    deliver(MSG_SERVER_CONFIG, p);
    ServerConfigChangedEvent c;
    ASSERT_TRUE(events.first<EVT_ID_SERVER_CONFIG_CHANGED>(c));
    EXPECT_TRUE(c.serverName.empty());
}

// The filler before the text is 0x55, the letter 'U', so a read that starts too early shows up in
// the result instead of ending at once as it would on zeros.
Bytes textPayload(const std::string& s, size_t offset = 0, bool nul = true)
{
    Bytes p(offset, 0x55);
    p.insert(p.end(), s.begin(), s.end());
    if (nul)
        p.push_back(0);
    return p;
}

TEST_F(ProtocolHandlerMessages, ServerErrorIsTranslatedAndNamesTheServer)
{
    // A key without a translation is shown as it came, followed by the host and port of the
    // connection.
    deliver(MSG_SERVER_ERROR, textPayload("NO_SUCH_KEY_FOR_SURE"));
    MessageBoxEvent box;
    ASSERT_TRUE(events.first<EVT_ID_LIST_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, "NO_SUCH_KEY_FOR_SURE (127.0.0.1:17625)");
    EXPECT_EQ(box.style, 2052);

    events.clear();
    deliver(MSG_SERVER_ERROR, textPayload("TREE_ROOT_LABEL"));
    ASSERT_TRUE(events.first<EVT_ID_LIST_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, translate("TREE_ROOT_LABEL") + " (127.0.0.1:17625)");
    // Guards the check above: if the key had no translation, that comparison would hold even if
    // the handler translated nothing.
    EXPECT_NE(translate("TREE_ROOT_LABEL"), "TREE_ROOT_LABEL");

    // Without a NUL the text runs to the end of the payload.
    events.clear();
    deliver(MSG_SERVER_ERROR, textPayload("plain", 0, false));
    ASSERT_TRUE(events.first<EVT_ID_LIST_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, "plain (127.0.0.1:17625)");
}

TEST_F(ProtocolHandlerMessages, TextNotice)
{
    // The text begins at offset 32, and what precedes it must not appear in the box. A payload of
    // exactly 32 bytes is dropped as too short.
    deliver(MSG_TEXT_NOTICE, textPayload("Server restarts at noon", 32));
    MessageBoxEvent box;
    ASSERT_TRUE(events.first<EVT_ID_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, "Server restarts at noon");
    EXPECT_EQ(box.style, 2052);
}

TEST_F(ProtocolHandlerMessages, PowerPortAnswerIsLogged)
{
    LogCapture log;
    deliver(MSG_POWER_PORT_ACK, status(-2));
    EXPECT_TRUE(log.contains("Change port power returned -2"));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(ProtocolHandlerMessages, AdministrationBlocksAreCarriedWhole)
{
    // Starts with a zero and has another inside, so code treating the block as text would deliver
    // nothing or only part of it.
    const Bytes block = {0, 1, 2, 250, 0, 9};
    deliver(MSG_SERVER_ADMIN, block);
    StartServerAdminPayload admin;
    ASSERT_TRUE(events.first<EVT_ID_START_SERVER_ADMIN>(admin));
    ASSERT_EQ(admin.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), admin.data()));
    EXPECT_EQ(admin.connectionId, FakeIdentity().connectionId);
    EXPECT_EQ(admin.serverName, FakeIdentity().serverName);

    deliver(MSG_REMOTE_EXEC_ACK, block);
    RemoteExecResponse reply;
    ASSERT_TRUE(events.first<EVT_ID_REMOTE_EXEC_RESPONSE>(reply));
    ASSERT_EQ(reply.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), reply.data()));
    // Only the window of the connection it came on reads it.
    EXPECT_EQ(reply.connectionId, FakeIdentity().connectionId);

    // Needed because the next reply has the same id; otherwise first() would return the six-byte
    // one again.
    events.clear();
    // An empty reply is still an answer and is posted with size 0, not dropped as too short.
    deliver(MSG_REMOTE_EXEC_ACK, {});
    ASSERT_TRUE(events.first<EVT_ID_REMOTE_EXEC_RESPONSE>(reply));
    EXPECT_EQ(reply.size(), 0u);
}

TEST_F(ProtocolHandlerMessages, ListAnswers)
{
    deliver(MSG_LIST_REVERSE_CLIENTS_ACK, textPayload("a:1,b:2"));
    ListReverseClientsAckPayload reverse;
    ASSERT_TRUE(events.first<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(reverse));
    EXPECT_EQ(reverse.serverSerial, FakeIdentity().serverSerial);
    EXPECT_EQ(reverse.list, "a:1,b:2");

    deliver(MSG_LIST_IGNORED_ACK, textPayload("4660/22136/x,1/2/"));
    // This answer travels in the event's own string and integer, not in a payload struct. The
    // pointer refers into the recorder's vector, so it is invalid after clear() or a further event
    // and is fetched anew in the loop below.
    const wxThreadEvent* ignored = events.firstEvent(EVT_ID_IGNORED_DEVICES_LIST);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->GetString(), "4660/22136/x,1/2/");
    EXPECT_EQ(ignored->GetInt(), FakeIdentity().connectionId);

    // No bytes at all and a lone NUL both mean an empty list, which must still be announced.
    for (const Bytes& empty : {Bytes{}, Bytes{0}}) {
        events.clear();
        deliver(MSG_LIST_IGNORED_ACK, empty);
        ignored = events.firstEvent(EVT_ID_IGNORED_DEVICES_LIST);
        ASSERT_NE(ignored, nullptr);
        EXPECT_TRUE(ignored->GetString().empty());
    }
}

// A server the user chose asks as the user would; any other server's request
// goes to the application under its own id, to be judged there.
TEST(ProtocolHandlerServerUse, RequestIdFollowsWhetherTheUserChoseTheServer)
{
    for (bool chosen : {true, false}) {
        FakeIdentity identity;
        // Set before the handler is built, because the fake link copies the identity; that is why
        // this test does not use the fixture's ready-made handler.
        identity.chosenByUser = chosen;
        HandlerUnderTest h(identity);
        EventRecorder events{allServerEvents};
        h.handler->dispatchMessage(makeServerMessage(MSG_SERVER_USE_DEVICE, {}, 77));
        testing_support::pumpPosted();
        QualifiedAddressPayload device;
        ASSERT_TRUE(chosen ? events.first<EVT_ID_USE_DEVICE>(device) : events.first<EVT_ID_SERVER_USE_DEVICE>(device))
            << chosen;
        EXPECT_EQ(device.address, 77u);
        EXPECT_EQ(device.connectionId, identity.connectionId);
        EXPECT_EQ(events.count(chosen ? EVT_ID_SERVER_USE_DEVICE : EVT_ID_USE_DEVICE), 0u) << chosen;
    }
}

// Messages shorter than the fixed part of their type are dropped with a
// line; nothing is read past the payload and nothing is posted.
TEST_F(ProtocolHandlerMessages, ShortMessagesAreDropped)
{
    struct Row {
        uint8_t type;
        size_t length;
    };
    // Several rows sit one byte under the minimum: 225 of 226 for a device, 3 of 4 for a status,
    // 164 of 165 for a configuration. For the bind rows deliver asks first, so even an awaited
    // answer is dropped when short.
    const Row rows[] = {{MSG_DEVICE_INFO, 0},     {MSG_DEVICE_INFO, 225}, {MSG_DEVICE_UNBIND, 3},
                        {MSG_BIND_ACK, 0},        {MSG_BIND_ACK, 3},      {MSG_POWER_PORT_ACK, 2},
                        {MSG_SERVER_CONFIG, 164}, {MSG_TEXT_NOTICE, 32},  {MSG_TEXT_NOTICE, 0}};
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.type) << "/" << row.length);
        log.clear();
        // Exactly the announced bytes, so that a read past them is caught by
        // the sanitizers.
        deliver(row.type, Bytes(row.length, 0xEE));
        // The recorder is not cleared between rows, since it has to stay empty throughout.
        EXPECT_TRUE(events.events().empty());
        EXPECT_EQ(log.count("shorter than its"), 1u);
    }
}

TEST_F(ProtocolHandlerMessages, TypesWithoutAHandlerAreLogged)
{
    LogCapture log;
    // Includes both ends of the byte range, 0 and 255, so the lookup by type is tried at its
    // edges.
    for (int type : {200, 0, 1, 8, 255}) {
        log.clear();
        deliver(static_cast<uint8_t>(type), Bytes(3, 1));
        EXPECT_TRUE(
            log.contains(wxString::Format("(OProtocolHandler) no handler function for msg %d", type).ToStdString()));
    }
    EXPECT_TRUE(events.events().empty());
}

// Traffic for the driver, with no driver link loaded, is released quietly.
TEST_F(ProtocolHandlerMessages, DriverTrafficWithoutDriverIsReleased)
{
    LogCapture log;
    for (uint8_t type :
         {MSG_CTRL_ACK, MSG_BULK_INTERRUPT_ACK, MSG_ISO_ACK, MSG_ISO_ACK_COMPACT, MSG_DRIVER_REQUEST_59_ACK})
        deliver(type, Bytes(12, 0));
    EXPECT_TRUE(events.events().empty());
    // An unknown type would also post nothing; the missing log line is what shows that these types
    // do have a handler.
    EXPECT_EQ(log.count("no handler"), 0u);
}

} // namespace
