// The protocol handler behind a real connection, against the simulated hub
// on loopback: announcements, binds, notices and the byte recording of every
// request.

#include "tests/core/ProtocolHandlerFixture.h"
#include "tests/core/ProtocolHandlerRequestCases.h"

#include "SimHub.h"
#include "SimServer.h"
#include "core/session/Connection.h"
#include "core/wire/MessageTypes.h"
#include "core/transport/TCPTransport.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RemoteExecResponse.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/StartServerAdminPayload.h"
#include "payloads/UnbindAckEvent.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

using namespace proto_test;
using simserver::SimDevice;
using testing_support::CoreTestApplication;
using testing_support::LogCapture;
using testing_support::pumpPosted;
using testing_support::pumpUntil;

namespace {

using std::chrono::milliseconds;

// The ids the fixture's recorder listens for. A test that waits for an id missing here would run
// into its time limit, even if the event was posted.
const std::vector<int> observed = {
    EVT_ID_SERVER_USE_DEVICE,  EVT_ID_CONNECTION_EVENT,     EVT_ID_DEVICE_EVENT,
    EVT_ID_BIND_ACK,           EVT_ID_UNBIND_ACK,           EVT_ID_DEVICE_PASSWORD_NEEDED,
    EVT_ID_LIST_MESSAGE_BOX,   EVT_ID_MESSAGE_BOX,          EVT_ID_SERVER_CONFIG_CHANGED,
    EVT_ID_START_SERVER_ADMIN, EVT_ID_REMOTE_EXEC_RESPONSE, EVT_ID_LIST_REVERSE_CLIENTS_ACK,
    EVT_ID_USE_DEVICE,         EVT_ID_IGNORED_DEVICES_LIST,
};

// Derives the values from the address, so a field taken from the wrong device shows up: address 7
// gives vendor id 0x1007, product id 0x2007 and the bound address 10.0.0.7. Every text is filled
// whatever the length, which lets expectDevice check that fields beyond a short announcement
// arrive empty.
SimDevice makeDevice(uint32_t address, size_t length, uint8_t stateByte)
{
    SimDevice d;
    d.idVendor = static_cast<uint16_t>(0x1000 + address);
    d.idProduct = static_cast<uint16_t>(0x2000 + address);
    d.vendor = "Vendor " + std::to_string(address);
    // The two-byte character shows whether the product name is read as UTF-8.
    d.product = "Product \xC3\xA9 " + std::to_string(address);
    d.address = address;
    d.stateByte = stateByte;
    for (int i = 0; i < 16; ++i)
        d.boundUuid[i] = static_cast<uint8_t>(address + i);
    d.boundIp = {10, 0, 0, static_cast<uint8_t>(address)};
    d.nickname = "nick-" + std::to_string(address);
    d.numConfigurations = 1;
    d.numInterfaces = 2;
    d.interfaceClass = 8;
    d.interfaceSubClass = 6;
    d.interfaceProtocol = 80;
    d.clientId = "client-" + std::to_string(address);
    // For the small addresses used here the first byte is not zero, so a real value cannot be
    // mistaken for the all-zero one expected when the announcement is too short. Address 1 starts
    // with F1, F0, F3.
    for (int i = 0; i < 16; ++i)
        d.boundIp6[i] = static_cast<uint8_t>(0xF0 ^ i ^ address);
    d.serial = "SN-" + std::to_string(address);
    d.boundHostname = "host-" + std::to_string(address);
    // Set on each device, so the announcement length alone decides whether the flag is expected to
    // arrive.
    d.hideClient = true;
    d.announcementLength = length;
    return d;
}

// One connection to one simulated hub; the connection is closed and
// destroyed the way its manager does it.
class HubSession {
public:
    // Nothing is started yet. Devices, lists and results can be given to the hub between
    // construction and open(), and are in place when the client reports ready.
    HubSession(CoreTestApplication& application, uint16_t connectionId, simserver::HubIdentity identity = hubIdentity())
        : application(application), id(connectionId), hub(server, identity)
    { }
    // A test may have called close() already, as the bind status test does. The second call finds
    // no connection and just stops the server again.
    ~HubSession() { close(); }

    // Uses the serial of the request table, since requests matched by serial would otherwise pass
    // this connection by. The remaining fields keep their defaults, so a fresh copy also serves as
    // the expected identity in expectDevice.
    static simserver::HubIdentity hubIdentity()
    {
        simserver::HubIdentity identity;
        identity.serial = request_cases::ServerSerial;
        return identity;
    }

    // Connects and waits until the handler has announced the client.
    bool open()
    {
        // The server has to run before the connection is made, because its port is read for the
        // transport. If the start fails, connection stays null and close() has nothing to take
        // down.
        if (!server.start())
            return false;
        // This session owns the connection and deletes it in close(). The host is the one in the
        // request table, so a rename by host and port matches once the server's port is given. The
        // connection gets the address of the application's driver pointer, so a test that wants
        // its own driver stores it there before open().
        connection = new Connection(new TCPTransport(-1, &application, "127.0.0.1", server.port(), false), &application,
                                    "sim", id, &application.clientDriver);
        // The wait of zero just looks at what has been received. Waiting happens in pumpUntil,
        // which keeps delivering events on this thread meanwhile; a blocking wait here would hold
        // them up.
        return pumpUntil([&] { return server.waitForMessage(MSG_CLIENT_READY, milliseconds(0), &ready); });
    }

    void close()
    {
        if (connection) {
            postEvent<EVT_ID_CLOSE_CONNECTION>(app(), id);
            // The close request is itself a posted event, so it takes effect while this loop runs.
            // Deleting straight after the post would skip the normal closing path.
            pumpUntil([&] { return connection->getState() == Connection::StateClosed; });
            // The closing thread posts the last connection event after the
            // state; the connection joins it when it goes, and the event is
            // delivered then.
            delete connection;
            connection = nullptr;
            pumpPosted();
        }
        // Comes after the connection is gone, so the client side ends the link and the test does
        // not run into a lost server. It also runs when open() was never called or failed.
        server.stop();
    }

    CoreTestApplication& application;
    const uint16_t id;
    // Declared before the hub, which is built on it and must be destroyed first.
    simserver::SimServer server;
    simserver::SimHub hub;
    Connection* connection = nullptr;
    simserver::Received ready;
};

// The application is declared first, so it exists when the recorder is bound and outlives it.
// Sessions are made later, in the test bodies, so their handlers are bound after the recorder and
// are asked before it: the recorder sees what they let pass.
class ProtocolHandlerServer : public testing::Test {
protected:
    CoreTestApplication application;
    EventRecorder events{observed};
};

// Compares an event with the device the hub announced. The fields up to the interface protocol are
// expected at any length; the later ones just when the announcement is long enough to hold them,
// and empty otherwise. The last five checks concern the connection and the hub's identity, not the
// device.
void expectDevice(const DeviceEvent& d, const SimDevice& s, const simserver::HubIdentity& hub, uint16_t connectionId)
{
    const size_t n = s.announcementLength;
    EXPECT_EQ(d.idVendor, s.idVendor);
    EXPECT_EQ(d.idProduct, s.idProduct);
    EXPECT_EQ(d.vendor, wxString::FromUTF8(s.vendor.c_str()));
    EXPECT_EQ(d.product, wxString::FromUTF8(s.product.c_str()));
    EXPECT_EQ(d.address, s.address);
    // The two low bits alone make the state: 0x04 gives 0, 0x05 gives 1 and 0xFE gives 2.
    EXPECT_EQ(d.state, s.stateByte & 3);
    EXPECT_EQ(d.boundConnectionUUID, s.boundUuid);
    EXPECT_EQ(d.boundConnectionIp, s.boundIp);
    EXPECT_EQ(d.nickname, wxString(s.nickname));
    EXPECT_EQ(d.numConfigurations, s.numConfigurations);
    EXPECT_EQ(d.numInterfacesInFirstConfiguration, s.numInterfaces);
    EXPECT_EQ(d.firstInterfaceClass, s.interfaceClass);
    EXPECT_EQ(d.firstInterfaceSubClass, s.interfaceSubClass);
    EXPECT_EQ(d.firstInterfaceProtocol, s.interfaceProtocol);
    EXPECT_EQ(d.clientId, n >= simserver::kAnnounceClientId ? wxString(s.clientId) : wxString());
    const std::array<uint8_t, 16> noIp6{};
    EXPECT_EQ(d.boundConnectionIp6, n >= simserver::kAnnounceIp6 ? s.boundIp6 : noIp6);
    EXPECT_EQ(d.deviceSerial, n >= simserver::kAnnounceSerial ? wxString(s.serial) : wxString());
    EXPECT_EQ(d.boundClientHostname, n >= simserver::kAnnounceHostname ? wxString(s.boundHostname) : wxString());
    EXPECT_EQ(d.hideClientInfo, n >= simserver::kAnnounceFull && s.hideClient);
    EXPECT_EQ(d.connectionId, connectionId);
    EXPECT_EQ(d.serverSerial, wxString(hub.serial));
    EXPECT_EQ(d.serverName, wxString(hub.name));
    EXPECT_EQ(d.serverInterfaceName, wxString(hub.interfaceName));
    EXPECT_EQ(d.connectionUUID, hub.uuid);
}

// Keeps the order of arrival, which the first test relies on when it takes entry 0 for the first
// device. The id is checked before the payload is read as a device.
std::vector<DeviceEvent> deviceEvents(const EventRecorder& events)
{
    std::vector<DeviceEvent> out;
    for (const wxThreadEvent& e : events.events()) {
        DeviceEvent d;
        if (e.GetId() == EVT_ID_DEVICE_EVENT && readEvent<EVT_ID_DEVICE_EVENT>(e, d))
            out.push_back(d);
    }
    return out;
}

// The hub announces two devices once the client is ready; further
// announcements cover every length form and state byte.
TEST_F(ProtocolHandlerServer, AnnouncedDevicesArriveWithEveryField)
{
    HubSession s(application, 3);
    const SimDevice first = makeDevice(1, simserver::kAnnounceFull, 0x01);
    const SimDevice second = makeDevice(2, simserver::kAnnounceFull, 0x03);
    s.hub.addDevice(first);
    s.hub.addDevice(second);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(s.ready.bytes, messageBytes(MSG_CLIENT_READY, {}));
    // Both events must be in before the list is indexed below.
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_DEVICE_EVENT) == 2; }));
    std::vector<DeviceEvent> got = deviceEvents(events);
    expectDevice(got[0], first, HubSession::hubIdentity(), 3);
    expectDevice(got[1], second, HubSession::hubIdentity(), 3);

    struct Row {
        size_t length;
        uint8_t stateByte;
    };
    // Pairs one byte apart, such as 289 and 290 or 433 and 434, try both sides of a step in
    // length, where a field that is one byte short must come out empty. The state bytes go beyond
    // two bits to show that the upper ones are ignored.
    const Row rows[] = {{226, 0x00}, {289, 0x01}, {290, 0x02}, {305, 0x03}, {306, 0x04},
                        {433, 0x05}, {434, 0x07}, {497, 0xFE}, {498, 0xFF}, {499, 0x01}};
    uint32_t address = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.length << "/" << int(row.stateByte));
        // Without this the count would include earlier rows and the wait for exactly one event
        // could not succeed.
        events.clear();
        const SimDevice d = makeDevice(address++, row.length, row.stateByte);
        ASSERT_TRUE(s.hub.announce(d));
        ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_DEVICE_EVENT) == 1; }));
        expectDevice(deviceEvents(events)[0], d, HubSession::hubIdentity(), 3);
    }
}

TEST_F(ProtocolHandlerServer, UseRequestSendsTheBindOnlyOnItsOwnConnection)
{
    HubSession a(application, 3);
    HubSession b(application, 4);
    // Both hubs have the same serial and a device at the same address, so the connection id is all
    // that tells the two requests apart.
    a.hub.addDevice(makeDevice(7, 499, 1));
    b.hub.addDevice(makeDevice(7, 499, 1));
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    request_cases::postQualified<EVT_ID_USE_DEVICE_REQUEST>(app(), 4, 7);
    simserver::Received bind;
    ASSERT_TRUE(pumpUntil([&] { return b.server.waitForMessage(MSG_BIND, milliseconds(0), &bind); }));
    EXPECT_EQ(bind.bytes, messageBytes(MSG_BIND, {}, 7));
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_BIND_ACK) == 1; }));
    // Looked at after the answer on the other connection has come back, so the request has been
    // through both handlers and a wrong bind has had time to arrive.
    EXPECT_FALSE(a.server.waitForMessage(MSG_BIND, milliseconds(0)));
    BindAckEvent ack;
    ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
    EXPECT_EQ(ack.connectionId, 4);
    EXPECT_EQ(ack.resultCode, 0);
}

// Each bind status of the hub gives its result, or the password request;
// only the success reaches the driver link.
TEST_F(ProtocolHandlerServer, BindStatusesGiveTheirResults)
{
    struct Row {
        int32_t status;
        int eventId;
        int32_t result;
    };
    // Status 1 is the success and becomes result 0. The statuses -4, -5, 0 and 5 share the general
    // result 4, so a zero from the hub is a failure. Status -6 gives no result at all but asks for
    // the password, and the last column is not used for it.
    const Row rows[] = {
        {1, EVT_ID_BIND_ACK, 0},  {-1, EVT_ID_BIND_ACK, 1}, {-4, EVT_ID_BIND_ACK, 4},
        {-5, EVT_ID_BIND_ACK, 4}, {0, EVT_ID_BIND_ACK, 4},  {5, EVT_ID_BIND_ACK, 4},
        {-7, EVT_ID_BIND_ACK, 6}, {-8, EVT_ID_BIND_ACK, 7}, {-6, EVT_ID_DEVICE_PASSWORD_NEEDED, 0},
    };
    RecordingDriver driver(&application);
    // Stored before the session opens and taken out after it has closed, so the connection has
    // this driver for its whole life. The driver is declared before the session and therefore
    // outlives it.
    application.clientDriver.store(&driver);
    HubSession s(application, 3);
    uint32_t address = 40;
    for (const Row& row : rows) {
        SimDevice d = makeDevice(address++, 499, 1);
        d.bindStatus = row.status;
        s.hub.addDevice(d);
    }
    ASSERT_TRUE(s.open());
    // Starts over so that the rows meet the devices added above: the nine rows use the addresses
    // 40 to 48 in the same order.
    address = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        events.clear();
        request_cases::postQualified<EVT_ID_USE_DEVICE_REQUEST>(app(), 3, address);
        ASSERT_TRUE(pumpUntil([&] { return events.count(row.eventId) == 1; }));
        // Both would come of the one answer: the other one is queued by now.
        ASSERT_TRUE(pumpPosted());
        // One answer must give either a result or a password request, not both.
        EXPECT_EQ(events.count(EVT_ID_BIND_ACK) + events.count(EVT_ID_DEVICE_PASSWORD_NEEDED), 1u);
        if (row.eventId == EVT_ID_BIND_ACK) {
            BindAckEvent ack;
            ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
            EXPECT_EQ(ack.address, address);
            EXPECT_EQ(ack.resultCode, row.result);
        } else {
            QualifiedAddressPayload device;
            ASSERT_TRUE(events.first<EVT_ID_DEVICE_PASSWORD_NEEDED>(device));
            EXPECT_EQ(device.address, address);
            EXPECT_EQ(device.connectionId, 3);
        }
        ++address;
    }
    // Closed by hand rather than by the destructor, so that the connection has stopped using the
    // driver before the pointer is cleared and the deliveries are read.
    s.close();
    application.clientDriver.store(nullptr);
    std::vector<uint32_t> bindsDelivered;
    for (const RecordingDriver::Delivered& item : driver.delivered()) {
        if (msg::type(item.bytes.data()) == MSG_BIND_ACK)
            bindsDelivered.push_back(msg::address(item.bytes.data()));
    }
    // Filtered by type, because other messages may be delivered as well. Address 40 belongs to the
    // first row, the one with status 1.
    EXPECT_EQ(bindsDelivered, std::vector<uint32_t>{40});
}

TEST_F(ProtocolHandlerServer, ShortSuccessfulBindAnswerFailsTheUse)
{
    HubSession s(application, 3);
    SimDevice d = makeDevice(9, 499, 1);
    // The hub reports success but sends far less than the driver needs.
    d.bindAnswerLength = 4;
    s.hub.addDevice(d);
    ASSERT_TRUE(s.open());
    // Created before the request is posted, so the line written while the answer is handled is
    // caught.
    LogCapture log;
    request_cases::postQualified<EVT_ID_USE_DEVICE_REQUEST>(app(), 3, 9);
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_BIND_ACK) == 1; }));
    BindAckEvent ack;
    ASSERT_TRUE(events.first<EVT_ID_BIND_ACK>(ack));
    EXPECT_EQ(ack.resultCode, 4);
    // The use fails with the general result 4, yet the event still says that the server holds the
    // device as bound, which a plain refusal would not mean.
    EXPECT_TRUE(ack.boundOnServer);
    EXPECT_TRUE(log.contains("fewer than the 65686 the driver needs"));
}

TEST_F(ProtocolHandlerServer, StopUsingAnswers)
{
    HubSession s(application, 3);
    SimDevice good = makeDevice(5, 499, 3);
    SimDevice bad = makeDevice(6, 499, 3);
    // A failed unbind gives a message box in place of the acknowledgement.
    bad.unbindStatus = -3;
    s.hub.addDevice(good);
    s.hub.addDevice(bad);
    ASSERT_TRUE(s.open());
    request_cases::postQualified<EVT_ID_STOP_USING_DEVICE_REQUEST>(app(), 3, 5);
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_UNBIND_ACK) == 1; }));
    UnbindAckEvent ack;
    ASSERT_TRUE(events.first<EVT_ID_UNBIND_ACK>(ack));
    EXPECT_EQ(ack.address, 5u);
    EXPECT_EQ(ack.status, 0);
    request_cases::postQualified<EVT_ID_STOP_USING_DEVICE_REQUEST>(app(), 3, 6);
    ASSERT_TRUE(pumpUntil([&] { return events.count(EVT_ID_LIST_MESSAGE_BOX) == 1; }));
    MessageBoxEvent box;
    ASSERT_TRUE(events.first<EVT_ID_LIST_MESSAGE_BOX>(box));
    EXPECT_EQ(box.text, "There was an error unsharing this device");
    // The recorder was not cleared, so this one is still the acknowledgement for device 5; a
    // second would mean that the failure was reported as a success too.
    EXPECT_EQ(events.count(EVT_ID_UNBIND_ACK), 1u);
}

// Every request the program can post, in one table, as the hub recorded it.
TEST_F(ProtocolHandlerServer, EveryRequestMatchesTheHubsRecording)
{
    // The id must be the table's, or the requests matched by connection would go unanswered. The
    // serial already comes from hubIdentity().
    HubSession s(application, request_cases::ConnectionId);
    ASSERT_TRUE(s.open());
    for (const request_cases::Case& c : request_cases::all(s.server.port())) {
        SCOPED_TRACE(c.name);
        c.post(app());
        simserver::Received got;
        // Waits by message type, the first byte of the expected message. Several rows share a type
        // but differ in their bytes, as the three renames do, so the comparison depends on getting
        // a new message for each row.
        ASSERT_TRUE(pumpUntil([&] { return s.server.waitForMessage(c.expected[0], milliseconds(0), &got); },
                              testing_support::kWaitLimit));
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.bytes, c.expected);
    }
}

// Every notice the hub can send reaches its event through the connection.
TEST_F(ProtocolHandlerServer, EveryNoticeReachesItsEvent)
{
    // The two lists and the block are set before the connection opens. They are what the hub
    // answers when the later rows ask for them.
    HubSession s(application, 3);
    s.hub.setReverseClientList("10.0.0.9:7575,host2:80");
    s.hub.setIgnoredList("4660/22136/SN,1/2/");
    s.hub.setAdminBlock({9, 8, 7});
    ASSERT_TRUE(s.open());
    simserver::SimHub& hub = s.hub;

    // A row causes a notice either by making the hub send one or by posting a request that the hub
    // answers. Then eventId is waited for and check reads the event. A failed ASSERT inside check
    // leaves that function alone, so the loop goes on with the next row.
    struct Row {
        const char* name;
        std::function<void()> send;
        int eventId;
        std::function<void(const wxThreadEvent&)> check;
    };
    // The order matters: the configuration row renames the server, and the administration row
    // after it expects the new name.
    const Row rows[] = {
        {"server error", [&] { hub.sendServerError("NO_SUCH_KEY_FOR_SURE"); }, EVT_ID_LIST_MESSAGE_BOX,
         [&](const wxThreadEvent& e) {
             MessageBoxEvent box;
             ASSERT_TRUE(readEvent<EVT_ID_LIST_MESSAGE_BOX>(e, box));
             // The server's host and port are added to the text, so the expected string is built
             // with the port of this run.
             EXPECT_EQ(box.text, wxString::Format("NO_SUCH_KEY_FOR_SURE (127.0.0.1:%d)", s.server.port()));
             EXPECT_EQ(box.style, 2052);
         }},
        {"text notice", [&] { hub.sendTextNotice("Maintenance at noon"); }, EVT_ID_MESSAGE_BOX,
         [](const wxThreadEvent& e) {
             MessageBoxEvent box;
             ASSERT_TRUE(readEvent<EVT_ID_MESSAGE_BOX>(e, box));
             EXPECT_EQ(box.text, "Maintenance at noon");
         }},
        {"configuration", [&] { hub.sendServerConfig("Renamed", "cfg", 192); }, EVT_ID_SERVER_CONFIG_CHANGED,
         [](const wxThreadEvent& e) {
             ServerConfigChangedEvent c;
             ASSERT_TRUE(readEvent<EVT_ID_SERVER_CONFIG_CHANGED>(e, c));
             EXPECT_EQ(c.serverName, "Renamed");
             EXPECT_EQ(c.configText, "cfg");
             EXPECT_EQ(c.connectionId, 3);
         }},
        // The connection was made directly, not from a list: the request is
        // one for the application to judge.
        {"use device", [&] { hub.sendUseDevice(77); }, EVT_ID_SERVER_USE_DEVICE,
         [](const wxThreadEvent& e) {
             // This hub has no devices, so address 77 was never announced; the request is passed
             // on all the same.
             QualifiedAddressPayload p;
             ASSERT_TRUE(readEvent<EVT_ID_SERVER_USE_DEVICE>(e, p));
             EXPECT_EQ(p.address, 77u);
             EXPECT_EQ(p.connectionId, 3);
         }},
        {"administration", [] { postEvent<EVT_ID_REQUEST_SERVER_ADMIN>(app(), 3); }, EVT_ID_START_SERVER_ADMIN,
         [](const wxThreadEvent& e) {
             StartServerAdminPayload p;
             ASSERT_TRUE(readEvent<EVT_ID_START_SERVER_ADMIN>(e, p));
             // The size is asserted first, since reading the first byte of an empty block would be
             // out of range.
             ASSERT_EQ(p.size(), 3u);
             EXPECT_EQ(p.data()[0], 9);
             // The configuration notice before renamed the server.
             EXPECT_EQ(p.serverName, "Renamed");
         }},
        {"remote exec",
         [] {
             request_cases::postEncrypted<EVT_ID_REMOTE_EXEC_REQUEST>(app(), {1, 2});
         },
         EVT_ID_REMOTE_EXEC_RESPONSE,
         [](const wxThreadEvent& e) {
             // The simulated answer has the length of the request but starts with its last byte,
             // 2, so it cannot be confused with the request itself.
             RemoteExecResponse p;
             ASSERT_TRUE(readEvent<EVT_ID_REMOTE_EXEC_RESPONSE>(e, p));
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p.data()[0], 2);
         }},
        {"reverse clients",
         [] {
             // This request is matched by serial, while the one for the ignored devices below goes
             // by connection id.
             StringPayload p;
             p.string = request_cases::ServerSerial;
             postEvent<EVT_ID_LIST_REVERSE_CLIENTS>(app(), p);
         },
         EVT_ID_LIST_REVERSE_CLIENTS_ACK,
         [](const wxThreadEvent& e) {
             ListReverseClientsAckPayload p;
             ASSERT_TRUE(readEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(e, p));
             EXPECT_EQ(p.list, "10.0.0.9:7575,host2:80");
             EXPECT_EQ(p.serverSerial, request_cases::ServerSerial);
         }},
        {"ignored devices", [] { request_cases::postAddressString<EVT_ID_LIST_IGNORED_DEVICES>(app(), 3, 0, ""); },
         EVT_ID_IGNORED_DEVICES_LIST,
         [](const wxThreadEvent& e) {
             // This event carries no payload type of its own: the list is in the event's string
             // and the connection id in its integer.
             EXPECT_EQ(e.GetString(), "4660/22136/SN,1/2/");
             EXPECT_EQ(e.GetInt(), 3);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        row.send();
        // The count of one also ensures that firstEvent has something to return before it is
        // dereferenced.
        ASSERT_TRUE(pumpUntil([&] { return events.count(row.eventId) == 1; }, testing_support::kWaitLimit));
        row.check(*events.firstEvent(row.eventId));
    }
}

TEST_F(ProtocolHandlerServer, PowerAnswerAndUnknownTypesAreLogged)
{
    HubSession s(application, 3);
    // A power result has no event; the log line is the only sign of it that this test looks for.
    s.hub.setPowerResult(-9);
    ASSERT_TRUE(s.open());
    LogCapture log;
    request_cases::postPower(app(), 5, 1);
    ASSERT_TRUE(s.hub.sendRaw(200, {1, 2, 3}));
    // Well below 226, the shortest announcement in the table of lengths above, so it must be
    // dropped and not read as a device.
    ASSERT_TRUE(s.hub.sendRaw(MSG_DEVICE_INFO, Bytes(100, 0)));
    ASSERT_TRUE(pumpUntil([&] {
        return log.contains("Change port power returned -9") &&
            log.contains("(OProtocolHandler) no handler function for msg 200") &&
            log.contains("Dropped MSG_DEVICE_INFO");
    }));
    // Meaningful because the log has already shown the drop: the message was handled and gave no
    // event.
    EXPECT_EQ(events.count(EVT_ID_DEVICE_EVENT), 0u);
}

} // namespace
