// The connection manager against simulated servers on loopback: ids for the
// configured servers about a second after start, duplicates dropped on
// refresh, removal of one entry, reconnection after a server restart, the
// refresh period, the shutdown chain, the address services, and the driver
// link's way to a connection.
#include "ConnectionManagerFixture.h"

#include "core/driverlink/ClientDriver.h"
#include "core/discovery/LookupService.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "payloads/HostPortPayload.h"
#include "tests/support/ThreadWaits.h"

#include <functional>
#include <optional>
#include <set>

using namespace manager_test;

namespace {

using Clock = std::chrono::steady_clock;

class ConnectionManagerTest : public ManagerFixture {
protected:
    // Two configured servers, connected and logged in as ids 1 and 2.
    void connectTwo()
    {
        ports[0] = startServer("SIM-A");
        ports[1] = startServer("SIM-B");
        setList(entry(ports[0]) + "," + entry(ports[1]));
        makeManager();
        ASSERT_TRUE(
            ts::pumpUntil([&] { return recorder->loggedIn(1) && recorder->loggedIn(2); }, testing_support::kWaitLimit));
    }

    // The client's sessions with the server: those that spoke the protocol.
    // Tests of other programs run beside these, and one probing a port it
    // took for free may reach this server with a bare connect and close.
    static size_t clientSessions(simserver::SimServer& server)
    {
        std::set<int> spoke;
        for (const simserver::Received& r : server.received())
            if (r.wellFormed)
                spoke.insert(r.session);
        return spoke.size();
    }

    uint16_t ports[2] = {0, 0};
};

// A driver link without a driver: only its forwarding is used.
class ForwardingDriver : public ClientDriver {
public:
    explicit ForwardingDriver(Application* owner) : ClientDriver(owner, false) { }
    bool start() override { return true; }
    void stop() override { }
    void handleSetDriverDebugLevel(wxThreadEvent&, const SetDebugLevelPayload&) override { }
};

} // namespace

TEST_F(ConnectionManagerTest, ConfiguredServersGetIdsOneAndTwoAboutASecondAfterStart)
{
    ports[0] = startServer("SIM-A");
    ports[1] = startServer("SIM-B");
    setList(entry(ports[0]) + "," + entry(ports[1]));
    Clock::time_point made = Clock::now();
    makeManager();
    // The first event is seen no sooner than it comes: a loaded machine can
    // only make it look later.
    ASSERT_TRUE(ts::pumpUntil([&] { return !recorder->events.empty(); }, ts::kWaitLimit));
    EXPECT_GE(Clock::now() - made, 900ms) << "nothing before the start's second";
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->loggedIn(1) && recorder->loggedIn(2); }, ts::kWaitLimit));

    // In list order: the first entry is connection 1.
    EXPECT_EQ(recorder->find(1, 3)->port, ports[0]);
    EXPECT_EQ(recorder->find(2, 3)->port, ports[1]);
    EXPECT_EQ(recorder->find(1, 3)->serverSerial, "SIM-A");
    EXPECT_EQ(manager->connectionCount(), 2u);
    ASSERT_NE(manager->findConnection(2), nullptr);
    EXPECT_EQ(manager->findConnection(2)->getPort(), ports[1]);
    EXPECT_EQ(manager->findConnection(3), nullptr);

    // The application's address services answer through the manager.
    EXPECT_EQ(application->getConnectionIpAsString(1), "127.0.0.1");
    EXPECT_EQ(application->getConnectionIpAsString(2), "127.0.0.1");
    EXPECT_EQ(application->getConnectionIpAsString(3), "");
    EXPECT_EQ(application->getSslPeerInfoString(3), "");

    // The five services, in creation order.
    std::vector<std::string> names;
    for (const auto& service : manager->getLookupServices())
        names.push_back(service->getName().utf8_string());
    EXPECT_EQ(names, (std::vector<std::string>{"Bonjour", "Bonjour SSL", "Manual", "Reverse", "SSLReverse"}));
}

TEST_F(ConnectionManagerTest, AnnouncementsOfKnownServersAreDropped)
{
    connectTwo();
    size_t connectingBefore = recorder->count(ConnectionEvent::StateConnecting);

    // The refresh hands both servers over again: same host and port.
    postEvent<EVT_ID_REFRESH_LOOKUPS>(appObject());
    // Another address, but the name is a logged-in server's serial.
    announce("127.0.0.1", simserver::unusedLoopbackPort(), "SIM-B");
    // Another name, same host and port.
    announce("127.0.0.1", ports[0], "another name");
    // The manager makes a connection while it handles an announcement on
    // this thread: a new one would be counted once these are delivered.
    ASSERT_TRUE(ts::pumpPosted());

    EXPECT_EQ(recorder->controls(LookupStateControlEvent::CommandRefresh), 1u);
    EXPECT_EQ(manager->connectionCount(), 2u);
    EXPECT_EQ(recorder->count(ConnectionEvent::StateConnecting), connectingBefore);
    EXPECT_EQ(clientSessions(*servers[0]), 1u);
    EXPECT_EQ(clientSessions(*servers[1]), 1u);
}

TEST_F(ConnectionManagerTest, RemovingAnEntryRewritesTheListAndClosesOnlyThatConnection)
{
    connectTwo();
    HostPortPayload removal;
    removal.host = "127.0.0.1";
    removal.port = ports[1];
    postEvent<EVT_ID_MANUAL_HUB_REMOVE>(appObject(), removal);
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->closed(2); }, testing_support::kWaitLimit));
    ASSERT_TRUE(ts::pumpUntil([&] { return manager->connectionCount() == 1; }, testing_support::kWaitLimit));

    EXPECT_EQ(storedList(), entry(ports[0]));
    EXPECT_EQ(manager->findConnection(2), nullptr);
    ASSERT_NE(manager->findConnection(1), nullptr);
    EXPECT_FALSE(recorder->closed(1));
    EXPECT_TRUE(servers[1]->waitForPeerClose(testing_support::kWaitLimit));
    EXPECT_FALSE(servers[0]->peerClosed());

    // A later refresh brings back only what is still listed.
    postEvent<EVT_ID_REFRESH_LOOKUPS>(appObject());
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(manager->connectionCount(), 1u);
    EXPECT_EQ(clientSessions(*servers[1]), 1u);
}

TEST_F(ConnectionManagerTest, ConnectionEventsThatAreNotAFinishedCloseChangeNothing)
{
    connectTwo();
    struct Stray {
        uint16_t id;
        int state;
    };
    // State 8 for a live connection comes from no connection: the manager
    // keeps a connection until it has really closed.
    for (Stray stray : {Stray{1, 3}, Stray{1, 4}, Stray{99, 8}, Stray{1, 8}}) {
        ConnectionEvent event;
        event.connectionId = stray.id;
        event.state = stray.state;
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), event);
    }
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(manager->connectionCount(), 2u);
    ASSERT_NE(manager->findConnection(1), nullptr);
    EXPECT_EQ(manager->findConnection(1)->getState(), 3);
    EXPECT_FALSE(servers[0]->peerClosed());
}

TEST_F(ConnectionManagerTest, ServerThatRestartsIsConnectedAgainAtTheNextRefresh)
{
    application->configWriteInt(cfg::PingTimeout.path, 2, true);
    application->configWriteInt(cfg::AutoRefreshLookupPeriod.path, 1, true);
    uint16_t port = startServer("SIM-R");
    setList(entry(port));
    makeManager();
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->loggedIn(1); }, testing_support::kWaitLimit));

    servers[0]->stop();
    servers[0] = std::make_unique<simserver::SimServer>();
    simserver::LoginBehaviour behaviour;
    behaviour.answer.serial = "SIM-R";
    simserver::installLoginScript(*servers[0], behaviour);
    ASSERT_TRUE(servers[0]->start(port));

    // The old connection ends by its ping time-out; a refresh after that
    // makes a new one.
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->closed(1); }, testing_support::kWaitLimit));
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->loggedIn(2); }, testing_support::kWaitLimit));
    EXPECT_EQ(manager->connectionCount(), 1u);
    EXPECT_EQ(clientSessions(*servers[0]), 1u);
}

TEST_F(ConnectionManagerTest, ServerOfAnotherProtocolVersionStaysListedAcrossRefreshes)
{
    application->configWriteInt(cfg::AutoRefreshLookupPeriod.path, 1, true);
    uint16_t port = startServer("SIM-V7", 0, 7);
    setList(entry(port));
    ts::LogCapture log;
    makeManager();
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->loggedIn(1); }, testing_support::kWaitLimit));
    // Two whole refresh periods after the login: a closed connection would
    // have been made again by now.
    const size_t refreshes = recorder->controls(LookupStateControlEvent::CommandRefresh);
    ASSERT_TRUE(ts::pumpUntil(
        [&] { return recorder->controls(LookupStateControlEvent::CommandRefresh) >= refreshes + 2; }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());

    EXPECT_FALSE(recorder->closed(1));
    EXPECT_EQ(recorder->count(3), 1u);
    EXPECT_EQ(manager->connectionCount(), 1u);
    EXPECT_EQ(clientSessions(*servers[0]), 1u);
    EXPECT_EQ(log.count("Protocol version 7 is not handled"), 1u);
}

TEST_F(ConnectionManagerTest, RefreshPeriodSetsThePaceOfRefreshes)
{
    struct PeriodCase {
        long period;
        std::chrono::milliseconds window;
        size_t least;
        size_t most;
    };
    // A 1-second period refreshes twice in 2.7 seconds; none or a negative
    // one never (rather than back to back).
    for (PeriodCase c : {PeriodCase{1, 2700ms, 2, 3}, PeriodCase{0, 1200ms, 0, 0}, PeriodCase{-4, 1200ms, 0, 0}}) {
        SCOPED_TRACE(c.period);
        application->configWriteInt(cfg::AutoRefreshLookupPeriod.path, static_cast<int>(c.period), true);
        recorder->controlEvents.clear();
        makeManager();
        // The most in a window counted from the manager's start: load only
        // delays refreshes. The least are then waited for, as late as load
        // makes them.
        ts::pumpFor(c.window);
        EXPECT_LE(recorder->controls(LookupStateControlEvent::CommandRefresh), c.most);
        EXPECT_TRUE(ts::pumpUntil(
            [&] { return recorder->controls(LookupStateControlEvent::CommandRefresh) >= c.least; }, ts::kWaitLimit));
        application->connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
    }
}

TEST_F(ConnectionManagerTest, ShutdownChainClosesEveryConnectionThenRemovesTheServices)
{
    connectTwo();
    size_t services = manager->getLookupServices().size();
    size_t controlBindings = bindingsFor(EVT_ID_LOOKUP_STATE_CONTROL);
    size_t refreshBindings = bindingsFor(EVT_ID_REFRESH_LOOKUPS);
    // A repeated stop request starts no second shutdown.
    postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
    postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->shutdowns > 0; }, testing_support::kWaitLimit));

    EXPECT_TRUE(recorder->closed(1));
    EXPECT_TRUE(recorder->closed(2));
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_EQ(recorder->controls(LookupStateControlEvent::CommandStop), 1u);
    EXPECT_TRUE(manager->getLookupServices().empty());
    // The services' and the manager's own bindings are gone.
    EXPECT_EQ(bindingsFor(EVT_ID_LOOKUP_STATE_CONTROL), controlBindings - services);
    EXPECT_EQ(bindingsFor(EVT_ID_REFRESH_LOOKUPS), refreshBindings - 1);
    // A second shutdown would run on a thread of its own, at no event this
    // test can wait for: a while passes, which can only pass falsely.
    ts::pumpFor(100ms);
    EXPECT_EQ(recorder->shutdowns, 1);

    Clock::time_point before = Clock::now();
    application->connectionManager = nullptr;
    manager.reset();
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST_F(ConnectionManagerTest, ShutdownWithoutConnectionsGoesStraightOn)
{
    makeManager();
    postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->shutdowns > 0; }, testing_support::kWaitLimit));
    EXPECT_TRUE(manager->getLookupServices().empty());
}

TEST_F(ConnectionManagerTest, DestroyedWhileTheShutdownWaitsForConnections)
{
    connectTwo();
    // The shutdown starts, but no closed connection is ever handed back to
    // the main thread: its wait must not outlive the manager.
    postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
    appObject()->ProcessPendingEvents();
    Clock::time_point before = Clock::now();
    application->connectionManager = nullptr;
    manager.reset();
    EXPECT_LT(Clock::now() - before, 3s);
    EXPECT_TRUE(servers[0]->waitForPeerClose(testing_support::kWaitLimit));
    EXPECT_TRUE(servers[1]->waitForPeerClose(testing_support::kWaitLimit));
}

TEST_F(ConnectionManagerTest, PowerSuspendClosesEveryConnectionButKeepsTheServices)
{
    connectTwo();
    postEvent<EVT_ID_CLOSE_ALL_CONNECTIONS>(appObject());
    ASSERT_TRUE(ts::pumpUntil([&] { return manager->connectionCount() == 0; }, testing_support::kWaitLimit));
    EXPECT_TRUE(recorder->closed(1));
    EXPECT_TRUE(recorder->closed(2));
    EXPECT_FALSE(manager->getLookupServices().empty());
    EXPECT_EQ(recorder->controls(LookupStateControlEvent::CommandStop), 0u);
}

TEST_F(ConnectionManagerTest, DriverTrafficReachesTheConnectionWithThatId)
{
    connectTwo();
    // The driver link made after the manager takes the manager as its way
    // to the servers.
    ForwardingDriver driver(application.get());
    uint8_t* control = msg::allocate(MSG_CTRL, 4, 0x1234);
    ASSERT_NE(control, nullptr);
    driver.handleDriverRxMsg(control, 2);
    simserver::Received received;
    ASSERT_TRUE(servers[1]->waitForMessage(MSG_CTRL, 3s, &received));
    EXPECT_EQ(received.bytes.size(), msg::HeaderSize + 4);

    // The type rule sees the server's version from its login answer.
    auto rule = [](uint8_t, const ServerVersion& version) -> uint8_t {
        return version.major == 5 && version.minor == 4 && version.revision == 3 ? MSG_RESET_PIPE : MSG_ABORT_PIPE;
    };
    uint8_t* reset = msg::allocate(MSG_RESET_PIPE_AND_CLEAR_STALL, 0);
    ASSERT_TRUE(manager->sendToServer(1, reset, rule));
    EXPECT_TRUE(servers[0]->waitForMessage(MSG_RESET_PIPE, testing_support::kWaitLimit));

    // No connection with the id: the message stays the caller's.
    uint8_t* orphan = msg::allocate(MSG_CTRL, 0);
    EXPECT_FALSE(manager->sendToServer(7, orphan, nullptr));
    msg::release(orphan);
}

TEST(ConnectionIdTest, NextFreeIdWrapsAndSkipsIdsInUse)
{
    using Taken = std::function<bool(uint16_t)>;
    auto among = [](std::set<uint16_t> ids) -> Taken { return [ids](uint16_t id) { return ids.count(id) > 0; }; };
    struct IdCase {
        const char* label;
        uint16_t next;
        Taken taken;
        std::optional<uint16_t> expected;
    };
    const std::vector<IdCase> cases = {
        {"first", 1, among({}), 1},
        {"next", 2, among({1}), 2},
        {"last id", 65534, among({}), 65534},
        {"in use skipped", 3, among({3, 4}), 5},
        {"wraps past 65534", 65534, among({65534}), 1},
        {"wraps and skips", 65533, among({65533, 65534, 1, 2}), 3},
        {"never 0 or 65535", 65535, among({}), 1},
        {"0 starts at 1", 0, among({1}), 2},
        {"only one free", 9, [](uint16_t id) { return id != 7; }, 7},
        {"none free", 1, [](uint16_t) { return true; }, std::nullopt},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ConnectionManager::pickConnectionId(c.next, c.taken), c.expected);
    }
}
