// The connection-state table under load: several threads post connection
// and device events while a real hub announces devices over its connection,
// handlers on the main thread read configuration while they hold the table,
// and worker threads walk the table and read and write configuration, as
// the pipe, the connections and the transports do. Run under the thread
// sanitizer, a wrong lock order or an unguarded access shows.

#include "engine/ConnectionStateTable.h"
#include "engine/LocalApplication.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/session/ConnectionManager.h"
#include "core/transport/TCPTransport.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/LookupStateChangePayload.h"
#include "tests/engine/ConnectionStateEvents.h"
#include "tests/support/engine/TestEngine.h"

#include "SimHub.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ts = testing_support;
using namespace std::chrono_literals;

constexpr int kPosters = 4;
constexpr int kConnectionsEach = 4;
constexpr int kRounds = 15;
constexpr uint32_t kDevicesEach = 5;
constexpr uint16_t kFirstPostedId = 1000;
constexpr int kAnnouncements = 200;

// A handler such as the later ones of ids 14 and 15: bound after the
// engine's, it runs first, holds the table and reads configuration under it.
class ReadingHandler {
public:
    explicit ReadingHandler(LocalApplication& engine) : engine(engine) { }

    size_t posted = 0;    // events of the posting threads seen
    size_t hubEvents = 0; // device events of the hub's connection seen
    uint16_t hubId = 0;

private:
    void onConnection(wxThreadEvent& event, const ConnectionEvent& connection)
    {
        event.Skip();
        read(connection.connectionId);
    }
    void onDevice(wxThreadEvent& event, const DeviceEvent& device)
    {
        event.Skip();
        const uint16_t id = read(device.connectionId);
        if (id < kFirstPostedId && id == hubId)
            ++hubEvents;
    }
    // Reads under the table what the later handlers read; the connection.
    uint16_t read(uint16_t id)
    {
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        size_t devices = 0;
        for (const auto& entry : table.states())
            devices += entry.second->devices.size();
        if (engine.readInt(cfg::PingInterval) < 0 || devices > 100000)
            ADD_FAILURE() << "impossible reading";
        if (id >= kFirstPostedId)
            ++posted;
        return id;
    }

    LocalApplication& engine;
    EventBindings bindings{this,
                           {onEvent<EVT_ID_CONNECTION_EVENT>(&ReadingHandler::onConnection),
                            onEvent<EVT_ID_DEVICE_EVENT>(&ReadingHandler::onDevice)}};
};

using connection_state_events::connectionEvent;
using connection_state_events::deviceEvent;

// One connection's life as its connection and protocol handler post it;
// gives the number of events posted.
size_t postOneLife(uint16_t id)
{
    size_t n = 0;
    auto connection = [&](int32_t state) {
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), connectionEvent(id, state, "posted-" + std::to_string(id)));
        ++n;
    };
    auto device = [&](uint32_t address, uint8_t state) {
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), deviceEvent(id, address, state));
        ++n;
    };
    connection(ConnectionEvent::StateConnecting);
    connection(ConnectionEvent::StateConnected);
    connection(ConnectionEvent::StateConnected | ConnectionEvent::StateLoggedIn);
    for (uint32_t a = 1; a <= kDevicesEach; ++a)
        device(a, 1);
    device(2, 3);
    device(4, 0);
    device(99, 0);
    connection(ConnectionEvent::StateClosed);
    return n;
}

simserver::SimDevice hubDevice(uint32_t address, uint8_t stateByte)
{
    simserver::SimDevice d;
    d.address = address;
    d.idVendor = 0x1234;
    d.idProduct = static_cast<uint16_t>(address);
    d.vendor = "V";
    d.product = "P";
    d.stateByte = stateByte;
    return d;
}

} // namespace

TEST(ConnectionStateConcurrency, EventsFromManyThreadsWithConfigurationReadsUnderTheTable)
{
    ts::TestEngine engine;
    engine.configWriteBool(cfg::AutoFind, false);
    engine.bindEventHandlers();
    auto manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
    engine.connectionManager = manager.get();
    ReadingHandler handler(engine);

    simserver::SimServer server;
    simserver::HubIdentity identity;
    identity.serial = "SIM-LOAD";
    identity.hostname = "load.local";
    auto hub = std::make_unique<simserver::SimHub>(server, identity);
    ASSERT_TRUE(server.start());
    LookupStateChangePayload payload;
    payload.setTransport(std::make_unique<TCPTransport>(-1, &engine, "127.0.0.1", server.port(), false));
    payload.name = "load";
    postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), payload);
    ASSERT_TRUE(ts::pumpUntil([&] { return engine.findConnectionIdByServerName("load.local") > 0; }));
    handler.hubId = static_cast<uint16_t>(engine.findConnectionIdByServerName("load.local"));

    std::atomic<size_t> posted{0};
    std::atomic<int> postersLeft{kPosters};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int c = 0; c < kConnectionsEach; ++c)
                    posted += postOneLife(static_cast<uint16_t>(kFirstPostedId + t * kConnectionsEach + c));
            --postersLeft;
        });
    // The hub's own announcements, from its server's side of the socket.
    std::map<uint32_t, uint8_t> lastState;
    threads.emplace_back([&] {
        for (int i = 0; i < kAnnouncements; ++i) {
            uint32_t address = static_cast<uint32_t>(i % 7) + 1;
            uint8_t state = static_cast<uint8_t>(i % 3); // gone, present, in use
            hub->announce(hubDevice(address, state));
            lastState[address] = state;
        }
    });
    // Readers of the table and the configuration on other threads.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&, r] {
            for (int i = 0; i < 20000 && !stop; ++i) {
                {
                    ConnectionStateTable::Hold table = engine.connectionStates.hold();
                    for (const auto& entry : table.states())
                        for (const DeviceEvent& d : entry.second->devices)
                            if (d.connectionId != entry.first)
                                ADD_FAILURE() << "device filed under another connection";
                    engine.read(cfg::AutoUseDelaySec);
                    table.findConnectionIdByServerName("load.local");
                }
                engine.configWriteInt(cfg::MainFrameX.path, r * 100000 + i, false);
                engine.readInt(cfg::MainFrameX);
                std::this_thread::yield();
            }
        });

    const size_t perLife = 12;
    const size_t expectedPosted = perLife * kPosters * kConnectionsEach * kRounds;
    bool done = ts::pumpUntil(
        [&] { return postersLeft == 0 && handler.posted == expectedPosted && handler.hubEvents >= kAnnouncements; },
        60s);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(done) << handler.posted << " of " << expectedPosted << " posted events, " << handler.hubEvents
                      << " hub events";
    EXPECT_EQ(posted.load(), expectedPosted);

    {
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        EXPECT_EQ(table.states().size(), 1u) << "every posted connection closed; the hub's remains";
        ConnectionState* hubState = table.find(handler.hubId);
        ASSERT_NE(hubState, nullptr);
        std::map<uint32_t, uint8_t> listed;
        for (const DeviceEvent& d : hubState->devices)
            listed[d.address] = d.state;
        std::map<uint32_t, uint8_t> expected;
        for (const auto& [address, state] : lastState)
            if (state != 0)
                expected[address] = state;
        EXPECT_EQ(listed, expected);
    }

    engine.connectionManager = nullptr;
    manager.reset();
    ts::pumpPosted();
    server.stop();
    hub.reset();
    engine.unbindEventHandlers();
}
