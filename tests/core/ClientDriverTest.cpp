// The platform-neutral driver link: address mapping, dispatch and forwarding
// rules, the transmit queue, the connection-closed bookkeeping and the
// control-message builders, without a driver behind it.

#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "core/driverlink/ClientDriver.h"
#include "core/wire/MessageTypes.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

// A driver link with nothing behind it: starting does nothing, stopping is only counted, and two
// members of the base class are made public so that tests can set up devices in use and map a bind
// answer directly.
class TestDriver : public ClientDriver {
public:
    using ClientDriver::addDeviceInUse;
    using ClientDriver::mapBindAnswer;
    explicit TestDriver(Application* owner) : ClientDriver(owner, false) { }
    bool start() override { return true; }
    void stop() override { ++stops; }
    void handleSetDriverDebugLevel(wxThreadEvent&, const SetDebugLevelPayload&) override { }
    int stops = 0;
};

// Stands in for the connection manager's connections.
class RecordingRoute : public DriverServerRoute {
public:
    // The type is noted as it stands after the rule was applied, which is what the server would
    // receive.
    struct Sent {
        uint16_t connectionId;
        uint8_t type;
        uint32_t address;
    };
    // True means the route has taken the message and released it. On false it is left untouched
    // and still belongs to the caller.
    bool sendToServer(uint16_t connectionId, uint8_t* message, TypeRule rule) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto server = servers.find(connectionId);
        if (server == servers.end())
            return false;
        // An empty rule means the type goes out unchanged. Otherwise the rule picks it from the
        // current type and the version of the server on that connection.
        if (rule)
            msg::setType(message, rule(msg::type(message), server->second));
        // The fields are copied out first, as the message is gone after the release.
        sent.push_back({connectionId, msg::type(message), msg::address(message)});
        msg::release(message);
        return true;
    }
    std::mutex mutex;
    // Connection id to server version. An id that is not in here stands for a server that is gone.
    std::map<uint16_t, ServerVersion> servers;
    std::vector<Sent> sent;
};

class ClientDriverTest : public ::testing::Test {
protected:
    ClientDriverTest() { driver.setServerRoute(&route); }

    // Takes every queued item: (type, address, connection id).
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> drain(size_t count)
    {
        // Takes exactly count items with the blocking call, so count must not exceed what is
        // queued or the test would wait. Tests that expect an empty queue use driverTxTryTake()
        // instead.
        std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> items;
        for (size_t i = 0; i < count; ++i) {
            auto item = driver.driverTxBlockingTake();
            items.emplace_back(msg::type(item->message.get()), msg::address(item->message.get()), item->connectionId);
        }
        return items;
    }

    // The order of these members matters: the driver is given pointers to the application and the
    // route, and being declared last it is destroyed before either.
    testing_support::CoreTestApplication application;
    testing_support::LogCapture logs;
    RecordingRoute route;
    TestDriver driver{&application};
};

// One connection may take the whole table: nothing short of the 251
// addresses caps a server. A full table gives 0 without an error line (the
// refused bind is told once by the application), and a freed address, of a
// released device or of a closed connection, goes to the next new pair.
TEST_F(ClientDriverTest, LocalAddressesRunFromFourToTwoHundredFiftyFour)
{
    // The server's address comes first, the connection id second. Addresses are handed out from 4
    // upwards.
    EXPECT_EQ(driver.compressAddress(7, 1), 4);
    EXPECT_EQ(driver.compressAddress(7, 1), 4) << "a pair keeps its address";
    // 250 more pairs fill the table: server address 100 gets 5 and 349 gets 254. With the 4 above,
    // all 251 local addresses are taken, although one connection holds 250 of them.
    for (uint32_t address = 100; address < 350; ++address)
        EXPECT_EQ(driver.compressAddress(address, 2), address - 100 + 5);
    logs.clear();
    EXPECT_EQ(driver.compressAddress(999, 3), 0);
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(driver.findLocalAddress(999, 3), 0) << "a refused pair is not stored";
    EXPECT_EQ(driver.compressAddress(7, 1), 4);

    // The arguments are in the other order here, connection before address. Server address 120 had
    // local address 120 - 100 + 5 = 25, which is why the next new pair gets 25.
    driver.releaseDeviceAddress(2, 120);
    EXPECT_EQ(driver.findLocalAddress(120, 2), 0);
    EXPECT_EQ(driver.compressAddress(999, 3), 25) << "the released device's address is taken";
    driver.releaseDeviceAddress(2, 120); // holds none any more: nothing changes
    EXPECT_EQ(driver.compressAddress(1000, 3), 0);

    // This frees 5 to 254 except 25, which belongs to connection 3 by now and has to survive the
    // release, as the last check shows.
    driver.releaseConnectionAddresses(2);
    EXPECT_EQ(driver.compressAddress(1000, 3), 5) << "the lowest freed address is taken";
    EXPECT_EQ(driver.findLocalAddress(100, 2), 0);
    EXPECT_EQ(driver.findLocalAddress(999, 3), 25);
}

TEST_F(ClientDriverTest, ExpandingGivesTheServerAddressOrNothing)
{
    ASSERT_EQ(driver.compressAddress(0x12345678, 9), 4);
    uint8_t field[4];
    // The field is both input and output: it goes in as the local address in little-endian order
    // and comes back as the server's address, while the connection id is returned.
    msg::writeLe32(field, 4);
    EXPECT_EQ(driver.expandAddress(field), 9);
    EXPECT_EQ(msg::readLe32(field), 0x12345678u);
    // 0, 1 and 3 lie below the range, 255 lies above it, and 5 is a proper address that no device
    // holds. Each gives connection 0 and a field set to zero, so the local number cannot travel on
    // as a server address.
    for (uint32_t local : {0u, 1u, 3u, 5u, 255u}) {
        msg::writeLe32(field, local);
        EXPECT_EQ(driver.expandAddress(field), 0) << local;
        EXPECT_EQ(msg::readLe32(field), 0u) << local;
    }
    driver.releaseConnectionAddresses(9);
    msg::writeLe32(field, 4);
    EXPECT_EQ(driver.expandAddress(field), 0) << "a released slot maps nothing";
}

TEST_F(ClientDriverTest, ForwardersRetypeForOlderAndNewerServers)
{
    struct Case {
        uint8_t type;
        ServerVersion version;
        uint8_t sent;
    };
    // The rows sit on both sides of each version limit. 1.7.9 counts as older than 1.8.2 despite
    // its higher revision, and 2.0.0 as newer despite its lower parts, so the parts must be
    // compared in order. The iso message changes the other way round, to the compact type for
    // servers from 3.8.0 on. The last three rows are never retyped.
    const Case cases[] = {
        {MSG_RESET_PIPE_AND_CLEAR_STALL, {1, 8, 1}, MSG_CLEAR_STALL},
        {MSG_RESET_PIPE_AND_CLEAR_STALL, {1, 7, 9}, MSG_CLEAR_STALL},
        {MSG_RESET_PIPE_AND_CLEAR_STALL, {1, 8, 2}, MSG_RESET_PIPE_AND_CLEAR_STALL},
        {MSG_RESET_PIPE_AND_CLEAR_STALL, {2, 0, 0}, MSG_RESET_PIPE_AND_CLEAR_STALL},
        {MSG_RESET_PORT_WITH_SELECT, {1, 8, 7}, MSG_RESET_PORT},
        {MSG_RESET_PORT_WITH_SELECT, {1, 8, 8}, MSG_RESET_PORT_WITH_SELECT},
        {MSG_ISO, {3, 7, 9}, MSG_ISO},
        {MSG_ISO, {3, 8, 0}, MSG_ISO_COMPACT},
        {MSG_ISO, {4, 0, 0}, MSG_ISO_COMPACT},
        {MSG_CTRL, {1, 0, 0}, MSG_CTRL},
        {MSG_UNBIND, {9, 9, 9}, MSG_UNBIND},
        {MSG_DRIVER_REQUEST_59, {1, 0, 0}, MSG_DRIVER_REQUEST_59},
    };
    for (const auto& c : cases) {
        route.servers[1] = c.version;
        route.sent.clear();
        // The arguments of allocate are type, payload length and device address. The message is
        // handed over with the call and is released by the route once recorded.
        driver.handleDriverRxMsg(msg::allocate(c.type, 0, 7), 1);
        // Fatal because sent[0] is read next.
        ASSERT_EQ(route.sent.size(), 1u);
        EXPECT_EQ(route.sent[0].type, c.sent) << int(c.type) << " to " << int(c.version.major) << "."
                                              << int(c.version.minor) << "." << int(c.version.revision);
    }
}

TEST_F(ClientDriverTest, MessagesWithoutAConnectionOrHandlerAreDropped)
{
    route.servers[1] = {4, 0, 0};
    driver.handleDriverRxMsg(msg::allocate(MSG_CTRL, 0, 7), 2); // server gone
    driver.handleDriverRxMsg(msg::allocate(MSG_CTRL, 0, 0), 0); // local address was not mapped
    EXPECT_TRUE(route.sent.empty());
    // Checked before the two messages below, so it shows that the first two were dropped for want
    // of a connection and not for want of a handler.
    EXPECT_FALSE(logs.contains("no handler"));
    // Connection 1 does have a server, so only the missing handler can stop these two.
    // MSG_DEVICE_UNBIND is queued towards the driver elsewhere in these tests; coming from the
    // driver it has no handler.
    driver.handleDriverRxMsg(msg::allocate(255, 0), 1);
    driver.handleDriverRxMsg(msg::allocate(MSG_DEVICE_UNBIND, 0), 1);
    EXPECT_TRUE(logs.contains("ClientDriver no handler function for msg 255"));
    EXPECT_TRUE(logs.contains("ClientDriver no handler function for msg 7"));
    EXPECT_TRUE(route.sent.empty());
}

// A server's message for a device the driver does not have takes no room in
// the queue: it is dropped as it is handed over. A device whose bind answer
// is still queued has its traffic queued behind the answer.
TEST_F(ClientDriverTest, ServerTrafficForAnUnknownDeviceIsDroppedBeforeTheQueue)
{
    driver.compressAddress(70, 1);
    struct Case {
        uint8_t type;
        uint32_t address;
        uint16_t connectionId;
        bool queued;
        // Follows from queued unless a row says otherwise: a dropped message is normally logged.
        // It has to stay declared after queued, whose value it reads.
        bool logged = !queued;
    };
    // The rows depend on their order: the bulk answer for device 80 is accepted only because the
    // bind answer for 80 is queued just before it. The login message has address 0 and the link's
    // own connection id, so no device is looked up for it.
    const Case cases[] = {
        {MSG_CTRL_ACK, 99, 1, false}, // never bound
        {MSG_CTRL_ACK, 70, 2, false}, // bound, but on another connection
        // The answer to the release of a device refused here: nothing to say.
        {MSG_DEVICE_UNBIND, 99, 1, false, false},
        {MSG_ISO_ACK, 70, 1, true},            // has its local address
        {MSG_BIND_ACK, 80, 1, true},           // a bind answer is never dropped here
        {MSG_BULK_INTERRUPT_ACK, 80, 1, true}, // behind its bind answer
        {MSG_HUB_LOGIN, 0, ClientDriver::OwnConnectionId, true},
    };
    // The expected items carry the server's address, not the local one: device 70 comes out as 70
    // although it is mapped to 4.
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " for " << c.address << "/" << c.connectionId);
        logs.clear();
        driver.queueDriverMessage(msg::allocate(c.type, 0, c.address), c.connectionId);
        const std::string dropped =
            wxString::Format("Message %d for device %u of connection %u dropped: the driver has no such device",
                             int(c.type), c.address, unsigned(c.connectionId))
                .ToStdString();
        EXPECT_EQ(logs.contains(dropped), c.logged);
        if (c.queued)
            expected.emplace_back(c.type, c.address, c.connectionId);
    }
    // Compares the order too, so the message for device 80 has to leave after its bind answer.
    // Taking as many items as were expected keeps the drain from waiting.
    EXPECT_EQ(drain(expected.size()), expected);
    EXPECT_EQ(driver.driverTxTryTake(), nullptr) << "nothing else was queued";
}

// The device check where a server's message enters, and what the transmit
// side makes of its ticket: the ticket's address while that address still
// holds the device in the same generation; a pending ticket, the address
// the bind answer ahead of it has given the device by then.
TEST_F(ClientDriverTest, TicketsNameTheAddressInItsGeneration)
{
    using Kind = DeviceTicket::Kind;
    // A pair that is neither mapped nor has a bind answer queued is Lacking.
    EXPECT_EQ(driver.deviceTicket(70, 1).kind, Kind::Lacking);
    ASSERT_EQ(driver.compressAddress(70, 1), 4);
    const DeviceTicket mapped = driver.deviceTicket(70, 1);
    EXPECT_EQ(mapped.kind, Kind::Mapped);
    EXPECT_EQ(mapped.localAddress, 4);
    EXPECT_EQ(driver.deviceTicket(70, 2).kind, Kind::Lacking) << "the same address on another connection";

    // Queuing the bind answer maps nothing yet; it only turns the ticket for device 80 from
    // Lacking to Pending.
    driver.queueDriverMessage(msg::allocate(MSG_BIND_ACK, 0, 80), 1);
    const DeviceTicket pending = driver.deviceTicket(80, 1);
    EXPECT_EQ(pending.kind, Kind::Pending) << "its bind answer is queued";
    EXPECT_EQ(driver.localAddressFor(pending, 80, 1), 0) << "not mapped yet";
    // Does the mapping that goes with the bind answer; 4 is taken, so the device gets 5. The
    // pending ticket, made earlier, now leads to this address without being renewed.
    ASSERT_EQ(driver.mapBindAnswer(80, 1), 5);
    EXPECT_EQ(driver.localAddressFor(pending, 80, 1), 5);
    EXPECT_EQ(driver.deviceTicket(80, 1).kind, Kind::Mapped);

    struct Case {
        const char* what;
        DeviceTicket ticket;
        uint32_t address;
        uint16_t connectionId;
        uint8_t local;
    };
    driver.releaseConnectionAddresses(2); // another connection's release changes nothing here
    // Each row after the first spoils one thing. In the second, device 80 is mapped, but to 5,
    // while the ticket names 4, so the answer is 0 and not 5. In the last, 255 lies outside the
    // range of 4 to 254 and must be turned down, not looked up.
    const Case live[] = {
        {"its own device", mapped, 70, 1, 4},
        {"another device", mapped, 80, 1, 0},
        {"another connection", mapped, 70, 2, 0},
        {"no ticket", DeviceTicket{}, 70, 1, 0},
        {"an address no device has", DeviceTicket::mapped(255, mapped.generation), 70, 1, 0},
    };
    for (const Case& c : live)
        EXPECT_EQ(driver.localAddressFor(c.ticket, c.address, c.connectionId), c.local) << c.what;

    // Frees 4 and 5, so the lowest, 4, can go to a new device on another connection.
    driver.releaseConnectionAddresses(1);
    ASSERT_EQ(driver.compressAddress(90, 3), 4) << "the released address goes to the next device";
    EXPECT_EQ(driver.localAddressFor(mapped, 70, 1), 0) << "released while queued";
    // Here the address and its holder both match, 4 and device 90 on connection 3. Only the
    // generation differs, so without it a message meant for the old device would reach the new
    // one.
    EXPECT_EQ(driver.localAddressFor(mapped, 90, 3), 0) << "a ticket of the address's earlier holder";
    EXPECT_EQ(driver.localAddressFor(driver.deviceTicket(90, 3), 90, 3), 4);
}

TEST_F(ClientDriverTest, LoginAnswerStoresTheVersionAndWakesTheWaiter)
{
    EXPECT_EQ(driver.getDriverVersion(), ClientDriver::VersionUnknown);
    uint8_t* answer = msg::allocate(MSG_HUB_LOGIN_ACK, 2);
    // The header takes 33 bytes, so the two payload bytes are at 33 and 34, and the version is the
    // second of them.
    answer[34] = 2;
    driver.handleDriverRxMsg(answer, ClientDriver::OwnConnectionId);
    EXPECT_EQ(driver.getDriverVersion(), 2);
    EXPECT_TRUE(logs.contains("Connected to the Tamsel USB Share Client Driver (Version 2)"));
}

// The table's fixed part: a login answer without its version byte is not
// read (nothing past the payload is), and the waiter is not woken by it.
TEST_F(ClientDriverTest, LoginAnswerShorterThanItsFixedPartIsDropped)
{
    // Both lengths are below the fixed part: with 0 there is no payload at all, with 1 the version
    // byte at offset 34 would already lie past the end.
    for (uint32_t length : {0u, 1u}) {
        SCOPED_TRACE(length);
        logs.clear();
        driver.handleDriverRxMsg(msg::allocate(MSG_HUB_LOGIN_ACK, length), ClientDriver::OwnConnectionId);
        EXPECT_EQ(driver.getDriverVersion(), ClientDriver::VersionUnknown);
        EXPECT_TRUE(logs.contains(wxString::Format("Dropped MSG_HUB_LOGIN_ACK from the driver: %u payload bytes, "
                                                   "shorter than its 2-byte fixed part",
                                                   length)
                                      .ToStdString()));
    }
}

TEST_F(ClientDriverTest, TraceLinesNameTypeAndAddressBothWays)
{
    application.traceUsbMessages = true;
    route.servers[1] = {4, 0, 0};
    driver.handleDriverRxMsg(msg::allocate(MSG_CTRL, 0, 7), 1);
    // Without this mapping the answer for device 9 would be dropped before the queue. The pair
    // gets local address 4, but the trace line shows 09, the server's address.
    driver.compressAddress(9, 1);
    driver.queueDriverMessage(msg::allocate(MSG_CTRL_ACK, 0, 9), 1);
    drain(1);
    EXPECT_TRUE(logs.contains("d->u:13 07"));
    EXPECT_TRUE(logs.contains("u->d:14 09"));
    // The switch is read for each message, so clearing it silences the next one without a restart
    // of the link.
    application.traceUsbMessages = false;
    logs.clear();
    driver.handleDriverRxMsg(msg::allocate(MSG_CTRL, 0, 7), 1);
    EXPECT_FALSE(logs.contains("d->u:"));
}

TEST_F(ClientDriverTest, ClosedConnectionUnbindsItsDevicesThenReleasesItsAddresses)
{
    bool passedOn = false;
    // Kept in a variable because Unbind needs the same function object that was bound. wxWidgets
    // runs the handler bound last first, so when the probe fires the link has already handled the
    // event and let it pass.
    auto probe = [&passedOn](wxThreadEvent&) { passedOn = true; };
    appObject()->Bind(wxEVT_THREAD, probe, EVT_ID_CONNECTION_EVENT);
    // Bound after the probe, so the driver link's handler runs first.
    TestDriver link(&application);
    link.addDeviceInUse(1, 70);
    link.addDeviceInUse(1, 71);
    link.addDeviceInUse(2, 80);

    // A connected event must leave the devices in use alone, hence the unchanged count of 3.
    ConnectionEvent connected;
    connected.connectionId = 1;
    connected.state = ConnectionEvent::StateConnected;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), connected);
    testing_support::pumpUntil([&] { return passedOn; });
    EXPECT_EQ(link.devicesInUseCount(), 3);

    // Reset, or the next wait would end at once on the first event's flag.
    passedOn = false;
    ConnectionEvent closed = connected;
    closed.state = ConnectionEvent::StateClosed;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return passedOn; }));
    // The probe refers to a local variable and has to be unbound before the test returns.
    appObject()->Unbind(wxEVT_THREAD, probe, EVT_ID_CONNECTION_EVENT);
    EXPECT_EQ(link.devicesInUseCount(), 1);
    // The unbinds come before the release of the addresses: a message still queued when its
    // address is released no longer finds a local address. The release message carries the
    // connection id in its address field too.
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> expected = {
        {MSG_DEVICE_UNBIND, 70, 1}, {MSG_DEVICE_UNBIND, 71, 1}, {MSG_RELEASE_ADDRESSES, 1, 1}};
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> items;
    for (int i = 0; i < 3; ++i) {
        auto item = link.driverTxBlockingTake();
        items.emplace_back(msg::type(item->message.get()), msg::address(item->message.get()), item->connectionId);
    }
    EXPECT_EQ(items, expected);
}

// A device in use that its server announces gone is unplugged at once; a
// device still offered, and one that was not in use, change nothing.
TEST_F(ClientDriverTest, DeviceAnnouncedGoneIsUnpluggedAtOnce)
{
    size_t passedOn = 0;
    auto probe = [&passedOn](wxThreadEvent&) { ++passedOn; };
    appObject()->Bind(wxEVT_THREAD, probe, EVT_ID_DEVICE_EVENT);
    TestDriver link(&application);
    link.addDeviceInUse(1, 70);
    link.addDeviceInUse(1, 71);
    // Connection, address and state, where 0 means gone. Device 71 is still offered, device 70 of
    // connection 2 was never in use, the third row unplugs device 70 of connection 1, and the
    // repeat finds it no longer in use.
    const std::tuple<uint16_t, uint32_t, uint8_t> announced[] = {{1, 71, 1}, {2, 70, 0}, {1, 70, 0}, {1, 70, 0}};
    for (const auto& [connectionId, address, state] : announced) {
        DeviceEvent device;
        device.connectionId = connectionId;
        device.address = address;
        device.state = state;
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device);
    }
    // All four events have to be through before the counts mean anything; waiting for the first
    // unplug would miss a second one caused by the repeat.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return passedOn == 4; }));
    appObject()->Unbind(wxEVT_THREAD, probe, EVT_ID_DEVICE_EVENT);
    EXPECT_EQ(link.devicesInUseCount(), 1);
    auto item = link.driverTxTryTake();
    ASSERT_TRUE(item);
    EXPECT_EQ(msg::type(item->message.get()), MSG_DEVICE_UNBIND);
    EXPECT_EQ(msg::address(item->message.get()), 70u);
    EXPECT_EQ(item->connectionId, 1);
    EXPECT_FALSE(link.driverTxTryTake()) << "one unplug for the one device";
}

TEST_F(ClientDriverTest, StopRequestStopsOnceAndPassesTheShutdownOn)
{
    bool allStopped = false;
    // Stands in for the next stage of the shutdown, which is told to go on once the link has dealt
    // with its own stop request.
    auto next = [&allStopped](wxThreadEvent&) { allStopped = true; };
    appObject()->Bind(wxEVT_THREAD, next, EVT_ID_STOP_ALL_CONNECTIONS);
    postEvent<EVT_ID_DRIVER_SHUTDOWN>(appObject());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return allStopped; }));
    EXPECT_EQ(driver.stops, 1);
    // The second request checks that the link no longer listens: with its handler still bound,
    // stops would be 2.
    postEvent<EVT_ID_DRIVER_SHUTDOWN>(appObject());
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(driver.stops, 1) << "the link's handlers are unbound by the first stop";
    appObject()->Unbind(wxEVT_THREAD, next, EVT_ID_STOP_ALL_CONNECTIONS);
}

TEST_F(ClientDriverTest, ControlMessagesHaveTheirFixedLayouts)
{
    // The builders return raw messages that the caller has to release, which msg::Ptr does here.
    // The login is the bare 33-byte header without payload.
    msg::Ptr login(ClientDriver::makeHubLoginMsg());
    EXPECT_EQ(msg::totalLength(login.get()), 33u);
    EXPECT_EQ(msg::type(login.get()), MSG_HUB_LOGIN);
    msg::Ptr logout(ClientDriver::makeHubLogoutMsg());
    EXPECT_EQ(msg::type(logout.get()), MSG_HUB_LOGOUT);

    // The payload is the level byte and a text field of 32 bytes, so 33 + 1 + 32 = 66. Of the 40
    // letters only 32 fit.
    msg::Ptr longText(ClientDriver::makeSetDebugLevelMsg(-3, wxString('a', 40)));
    ASSERT_EQ(msg::totalLength(longText.get()), 66u);
    EXPECT_EQ(msg::payloadLength(longText.get()), 33u);
    EXPECT_EQ(static_cast<int8_t>(longText.get()[33]), -3);
    // The full field has no room for a terminating zero, so the text is compared by length and not
    // as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(longText.get() + 34), 32), std::string(32, 'a'));

    // A short text leaves the rest of the field zero, and the message keeps its full size.
    msg::Ptr empty(ClientDriver::makeSetDebugLevelMsg(1, ""));
    EXPECT_EQ(std::vector<uint8_t>(empty.get() + 34, empty.get() + 66), std::vector<uint8_t>(32, 0));

    msg::Ptr command(ClientDriver::makeDriverCommandMsg("SET ADDRESS_INSTANCEID"));
    // The command's length varies with its text: 22 characters and the closing zero make 23, and
    // 33 + 23 = 56.
    EXPECT_EQ(msg::totalLength(command.get()), 56u);
    EXPECT_EQ(msg::payloadLength(command.get()), 23u);
    EXPECT_STREQ(reinterpret_cast<char*>(command.get() + 33), "SET ADDRESS_INSTANCEID");
}

} // namespace
