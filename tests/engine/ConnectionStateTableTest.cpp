// The application's connection-state table, kept by its own handlers of
// events 14 and 15: first from real connections to simulated hubs on
// loopback (a connection manager on the test engine), then the cases that a
// hub cannot be made to produce, posted as the events themselves.

#include "engine/ConfigMutex.h"
#include "engine/ConnectionStateTable.h"
#include "engine/LocalApplication.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/session/ConnectionManager.h"
#include "core/transport/TCPTransport.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "tests/engine/ConnectionStateEvents.h"
#include "tests/support/engine/TestEngine.h"

#include "SimHub.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace ts = testing_support;
using namespace std::chrono_literals;

// One simulated hub with its own host name and serial on a port of its own.
struct Hub {
    Hub(const std::string& serial, const std::string& hostname) : hub(server, identity(serial, hostname)) { }
    ~Hub() { server.stop(); }

    static simserver::HubIdentity identity(const std::string& serial, const std::string& hostname)
    {
        simserver::HubIdentity id;
        id.serial = serial;
        id.name = "Hub " + serial;
        id.hostname = hostname;
        return id;
    }

    simserver::SimServer server;
    simserver::SimHub hub;
};

simserver::SimDevice device(uint32_t address, uint8_t stateByte, const std::string& nickname = "")
{
    simserver::SimDevice d;
    d.address = address;
    d.idVendor = static_cast<uint16_t>(0x1000 + address);
    d.idProduct = static_cast<uint16_t>(0x2000 + address);
    d.vendor = "Vendor";
    d.product = "Product " + std::to_string(address);
    d.stateByte = stateByte;
    d.nickname = nickname;
    return d;
}

// What the table holds for one connection, copied out under the table lock.
struct Entry {
    uint16_t id = 0;
    int32_t state = 0;
    std::string hostname;
    std::vector<DeviceEvent> devices;

    std::vector<uint32_t> addresses() const
    {
        std::vector<uint32_t> out;
        for (const DeviceEvent& d : devices)
            out.push_back(d.address);
        return out;
    }
};

std::optional<Entry> entryOf(LocalApplication& engine, const std::string& serial)
{
    ConnectionStateTable::Hold table = engine.connectionStates.hold();
    for (const auto& item : table.states()) {
        const ConnectionEvent& event = *item.second->connectionEvent;
        if (event.serverSerial.utf8_string() != serial)
            continue;
        Entry entry{event.connectionId, event.state, event.hostname.utf8_string(), {}};
        entry.devices.assign(item.second->devices.begin(), item.second->devices.end());
        return entry;
    }
    return std::nullopt;
}

size_t tableSize(LocalApplication& engine)
{
    return engine.connectionStates.hold().states().size();
}

// Counts the device events delivered: once it has seen one, the engine's
// own handler (bound earlier, so reached later) has recorded it too.
class DeviceEventCounter {
public:
    size_t seen = 0;

private:
    void onDevice(wxThreadEvent& event, const DeviceEvent&)
    {
        event.Skip();
        ++seen;
    }

    EventBindings bindings{this, {onEvent<EVT_ID_DEVICE_EVENT>(&DeviceEventCounter::onDevice)}};
};

class ConnectionStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<ts::TestEngine>();
        engine->configWriteBool(cfg::AutoFind, false);
        engine->bindEventHandlers();
        manager = std::make_unique<ConnectionManager>(engine.get(), &engine->deviceUse.clientDriver);
        engine->connectionManager = manager.get();
        counter = std::make_unique<DeviceEventCounter>();
    }

    void TearDown() override
    {
        counter.reset();
        engine->connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        hubs.clear();
        engine->unbindEventHandlers();
        engine.reset();
    }

    Hub& startHub(const std::string& serial, const std::string& hostname, std::vector<simserver::SimDevice> devices)
    {
        hubs.push_back(std::make_unique<Hub>(serial, hostname));
        Hub& hub = *hubs.back();
        for (const auto& d : devices)
            hub.hub.addDevice(d);
        EXPECT_TRUE(hub.server.start());
        return hub;
    }

    // Hands the hub's address to the manager as a discovery service would.
    void connect(Hub& hub, const std::string& name)
    {
        LookupStateChangePayload payload;
        payload.setTransport(std::make_unique<TCPTransport>(-1, engine.get(), "127.0.0.1", hub.server.port(), false));
        payload.name = wxString::FromUTF8(name);
        postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), payload);
    }

    // Until the hub's connection is logged in with this many devices.
    std::optional<Entry> waitLoggedIn(const std::string& serial, size_t devices)
    {
        ts::pumpUntil([&] {
            auto e = entryOf(*engine, serial);
            return e && e->state == 3 && e->devices.size() == devices;
        });
        return entryOf(*engine, serial);
    }

    // Announces and waits until the engine has recorded the announcement.
    void announce(Hub& hub, const simserver::SimDevice& d)
    {
        size_t before = counter->seen;
        ASSERT_TRUE(hub.hub.announce(d));
        ASSERT_TRUE(ts::pumpUntil([&] { return counter->seen > before; }));
    }

    bool waitGone(const std::string& serial)
    {
        return ts::pumpUntil([&] { return !entryOf(*engine, serial); });
    }

    std::unique_ptr<ts::TestEngine> engine;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<DeviceEventCounter> counter;
    std::vector<std::unique_ptr<Hub>> hubs;
};

} // namespace

// One hub through its whole life: it appears, announces two devices (listed
// newest first), changes one in place, withdraws the other, withdraws one it
// never had, and closes the connection, which takes its devices along.
TEST_F(ConnectionStates, AHubsConnectionAndDevicesFollowItsEvents)
{
    Hub& hub = startHub("SIM-LIFE", "life.local", {device(1, 1, "first"), device(2, 1, "second")});
    connect(hub, "life");
    std::optional<Entry> entry = waitLoggedIn("SIM-LIFE", 2);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->hostname, "life.local");
    EXPECT_EQ(entry->addresses(), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(engine->findConnectionIdByServerName("life.local"), entry->id);
    EXPECT_EQ(engine->findConnectionIdByServerName("LIFE.local"), -1) << "host names are compared exactly";
    EXPECT_EQ(engine->findConnectionIdByServerName("life.loca"), -1);

    // Changed: the server re-announces device 1 in use under a new nickname.
    announce(hub, device(1, 3, "renamed"));
    entry = entryOf(*engine, "SIM-LIFE");
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->addresses(), (std::vector<uint32_t>{2, 1})) << "an update keeps its place";
    EXPECT_EQ(entry->devices[1].state, 3);
    EXPECT_EQ(entry->devices[1].nickname, "renamed");
    EXPECT_EQ(entry->devices[1].connectionId, entry->id);
    {
        ConnectionStateTable::Hold table = engine->connectionStates.hold();
        const DeviceEvent* found = table.findDevice(entry->id, 1);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->nickname, "renamed");
        EXPECT_EQ(table.findDevice(entry->id, 3), nullptr);
    }

    // Withdrawn, then a withdrawal of a device the list never had.
    announce(hub, device(2, 0));
    EXPECT_EQ(entryOf(*engine, "SIM-LIFE")->addresses(), (std::vector<uint32_t>{1}));
    announce(hub, device(9, 0));
    EXPECT_EQ(entryOf(*engine, "SIM-LIFE")->addresses(), (std::vector<uint32_t>{1}));

    // A device announced later goes to the front.
    announce(hub, device(5, 1));
    EXPECT_EQ(entryOf(*engine, "SIM-LIFE")->addresses(), (std::vector<uint32_t>{5, 1}));

    // The server drops the connection: the entry goes with its devices.
    hub.server.closeAbruptly();
    ASSERT_TRUE(waitGone("SIM-LIFE"));
    EXPECT_EQ(tableSize(*engine), 0u);
    EXPECT_EQ(engine->findConnectionIdByServerName("life.local"), -1);
    ConnectionStateTable::Hold table = engine->connectionStates.hold();
    EXPECT_EQ(table.findDevice(entry->id, 1), nullptr);
}

// Two hubs that call themselves the same on different ports are two
// entries, each with its own devices under the same address; the name finds
// one of them, and the other once the first has gone.
TEST_F(ConnectionStates, TwoHubsWithOneHostNameOnDifferentPortsStayApart)
{
    Hub& east = startHub("SIM-EAST", "twin.local", {device(1, 1, "east-1")});
    Hub& west = startHub("SIM-WEST", "twin.local", {device(1, 1, "west-1"), device(4, 1, "west-4")});
    ASSERT_NE(east.server.port(), west.server.port());
    connect(east, "east");
    connect(west, "west");
    std::optional<Entry> a = waitLoggedIn("SIM-EAST", 1);
    std::optional<Entry> b = waitLoggedIn("SIM-WEST", 2);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->id, b->id);
    EXPECT_EQ(a->devices[0].nickname, "east-1");
    EXPECT_EQ(b->addresses(), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(b->devices[1].nickname, "west-1");

    // A change on one hub leaves the other hub's device of that address alone.
    announce(west, device(1, 3, "west-1b"));
    EXPECT_EQ(entryOf(*engine, "SIM-EAST")->devices[0].nickname, "east-1");
    EXPECT_EQ(entryOf(*engine, "SIM-WEST")->devices[1].nickname, "west-1b");

    int32_t found = engine->findConnectionIdByServerName("twin.local");
    ASSERT_TRUE(found == a->id || found == b->id) << found;
    Hub& first = found == a->id ? east : west;
    const std::string firstSerial = found == a->id ? "SIM-EAST" : "SIM-WEST";
    const uint16_t other = found == a->id ? b->id : a->id;
    const std::string otherSerial = found == a->id ? "SIM-WEST" : "SIM-EAST";

    first.server.closeAbruptly();
    ASSERT_TRUE(waitGone(firstSerial));
    EXPECT_EQ(engine->findConnectionIdByServerName("twin.local"), other);
    ASSERT_TRUE(entryOf(*engine, otherSerial));

    (found == a->id ? west : east).server.closeAbruptly();
    ASSERT_TRUE(waitGone(otherSerial));
    EXPECT_EQ(engine->findConnectionIdByServerName("twin.local"), -1);
}

namespace {

using connection_state_events::connectionEvent;
using connection_state_events::deviceEvent;

// The engine alone, its handlers bound; events posted as a connection and
// a protocol handler post them.
class ConnectionStatesPosted : public ::testing::Test {
protected:
    void SetUp() override { engine.bindEventHandlers(); }
    void TearDown() override { engine.unbindEventHandlers(); }

    void post(const ConnectionEvent& e)
    {
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), e);
        EXPECT_TRUE(ts::pumpPosted());
    }
    void post(const DeviceEvent& d)
    {
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), d);
        EXPECT_TRUE(ts::pumpPosted());
    }

    std::vector<uint32_t> addresses(uint16_t id)
    {
        std::vector<uint32_t> out;
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        if (ConnectionState* state = table.find(id))
            for (const DeviceEvent& d : state->devices)
                out.push_back(d.address);
        return out;
    }

    int32_t storedState(uint16_t id)
    {
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        ConnectionState* state = table.find(id);
        return state ? state->connectionEvent->state : -1;
    }

    ts::TestEngine engine;
};

} // namespace

TEST_F(ConnectionStatesPosted, ConnectingCreatesTheEntryAndLaterStatesKeepItsDevices)
{
    post(connectionEvent(40, ConnectionEvent::StateConnecting, "h40"));
    EXPECT_EQ(storedState(40), ConnectionEvent::StateConnecting);
    EXPECT_TRUE(addresses(40).empty());

    post(deviceEvent(40, 7, 1));
    post(connectionEvent(40, ConnectionEvent::StateConnected | ConnectionEvent::StateLoggedIn, "h40"));
    EXPECT_EQ(storedState(40), 3);
    EXPECT_EQ(addresses(40), (std::vector<uint32_t>{7}));

    // A state with neither connected nor connecting closes it, whatever else
    // it carries.
    post(connectionEvent(40, ConnectionEvent::StateLoggedIn, "h40"));
    EXPECT_EQ(storedState(40), -1);
    EXPECT_EQ(engine.findConnectionIdByServerName("h40"), -1);
}

TEST_F(ConnectionStatesPosted, EventsForConnectionsNotInTheTableChangeNothing)
{
    post(connectionEvent(41, 3, "h41"));
    post(deviceEvent(41, 1, 1));

    post(deviceEvent(42, 1, 1));                                    // device of an unknown connection
    post(deviceEvent(41, 8, 0));                                    // withdrawal of an unknown device
    post(connectionEvent(43, ConnectionEvent::StateClosed, "h41")); // close of an unknown id

    ConnectionStateTable::Hold table = engine.connectionStates.hold();
    EXPECT_EQ(table.states().size(), 1u);
    EXPECT_EQ(table.find(42), nullptr);
    EXPECT_EQ(table.find(43), nullptr);
    ASSERT_NE(table.find(41), nullptr);
    EXPECT_EQ(table.find(41)->devices.size(), 1u);
    EXPECT_EQ(table.findConnectionIdByServerName("h41"), 41);
}

// A server name in a device address means a host name first, then a server
// name, spaces and dots included; of several, the lowest connection id.
TEST_F(ConnectionStatesPosted, AServerNameMeansAHostNameThenAServerName)
{
    auto named = [](uint16_t id, const std::string& host, const std::string& server) {
        ConnectionEvent e = connectionEvent(id, 3, host);
        e.serverName = wxString::FromUTF8(server);
        return e;
    };
    post(named(46, "office.hub.lan", "Office Hub"));
    post(named(45, "", "Office Hub"));
    post(named(47, "Office Hub", "Other"));
    EXPECT_EQ(engine.findConnectionIdByServerName("office.hub.lan"), 46);
    EXPECT_EQ(engine.findConnectionIdByServerName("Office Hub"), 47) << "a host name comes first";
    post(connectionEvent(47, ConnectionEvent::StateClosed, "Office Hub"));
    EXPECT_EQ(engine.findConnectionIdByServerName("Office Hub"), 45) << "the lowest id of that server name";
    EXPECT_EQ(engine.findConnectionIdByServerName("office hub"), -1);
    EXPECT_EQ(engine.findConnectionIdByServerName(""), -1) << "no name means no server, empty host names aside";
}

// A closed connection's devices will not come back under it: every list
// the engine keeps by device forgets them, and keeps other connections'.
TEST_F(ConnectionStatesPosted, AClosedConnectionLeavesNoEntryInTheDeviceLists)
{
    post(connectionEvent(48, 3, "h48"));
    post(connectionEvent(49, 3, "h49"));
    for (uint16_t id : {48, 49}) {
        QualifiedAddressPayload device;
        device.address = 7;
        device.connectionId = id;
        engine.deviceUse.kickedOffDevices.push_back(device);
        engine.passwords.passwordNeededDevices.push_back(device);
        engine.passwords.storedPasswordSent.push_back(device);
        AddressConnIdStringPayload password;
        password.address = 7;
        password.connectionId = id;
        password.string = "saved";
        engine.passwords.pendingPresavedPasswords.push_back(password);
    }
    post(connectionEvent(48, ConnectionEvent::StateClosed, "h48"));
    auto only49 = [](const auto& list) { return list.size() == 1 && list.front().connectionId == 49; };
    EXPECT_TRUE(only49(engine.deviceUse.kickedOffDevices));
    EXPECT_TRUE(only49(engine.passwords.passwordNeededDevices));
    EXPECT_TRUE(only49(engine.passwords.storedPasswordSent));
    EXPECT_TRUE(only49(engine.passwords.pendingPresavedPasswords));
}

// The thread that holds the table may take it again (an operation that locks
// it itself), and may read configuration under it; taking the table under
// the configuration lock is the wrong order, which a checking build stops.
TEST(ConnectionStateLockOrderDeathTest, TheTableComesBeforeTheConfigurationLock)
{
    ts::TestEngine engine;
    {
        ConnectionStateTable::Hold outer = engine.connectionStates.hold();
        EXPECT_EQ(engine.findConnectionIdByServerName("none"), -1);
        EXPECT_FALSE(engine.read(cfg::ReverseLookup));
        EXPECT_FALSE(ConfigMutex::heldByThisThread());
    }
    if (!ConnectionStateTable::checksLockOrder())
        GTEST_SKIP() << "the order is checked in debug builds and with ZR_LOCK_ORDER_CHECK";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConnectionStateTable table;
    ConfigMutex config;
    EXPECT_DEATH(
        {
            std::lock_guard<ConfigMutex> configHeld(config);
            ConnectionStateTable::Hold wrong = table.hold();
        },
        "configuration lock");
}
