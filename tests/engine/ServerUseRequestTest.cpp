// A server's own request that this client use one of its devices, end to end
// with simulated servers in processes of their own and the stand-in driver:
// a server the user listed gets its device attached; one that was only found
// on the network attaches nothing (no driver loaded, no bind sent) and is
// named in a log line, until the user marks it for automatic use.

#include "tests/engine/DeviceUseSupport.h"
#include "tests/core/EndToEndFixture.h"

#include "core/transport/TCPTransport.h"
#include "payloads/LookupStateChangePayload.h"

namespace {

using namespace end_to_end;
using namespace device_use;

const std::string kListed = "SIM-LISTED";
const std::string kStranger = "SIM-STRANGER";

class ServerUseRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.useUsb3Driver = true;
        engine.configWriteBool(cfg::AutoFind, false);
        engine.configWriteInt(cfg::PingInterval.path, 1, true);
        listed = startHub(kListed, "Listed");
        stranger = startHub(kStranger, "Stranger");
        ASSERT_TRUE(listed && stranger) << "the simulated servers did not start";
        engine.configWriteString(cfg::ManualHubs.path, wxString::Format("127.0.0.1:%u", unsigned(listedPort)));
        manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
        engine.connectionManager = manager.get();
        // Handed over as a multicast answer hands a server over.
        LookupStateChangePayload found;
        found.setTransport(std::make_unique<TCPTransport>(-1, &engine, "127.0.0.1", strangerPort, false));
        found.name = "Stranger";
        postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), found);
        for (const std::string& serial : {kListed, kStranger}) {
            ASSERT_TRUE(ts::pumpUntil([&] { return seen.loggedIn(serial) != 0; }, testing_support::kWaitLimit))
                << "no login of " << serial;
            ASSERT_TRUE(
                ts::pumpUntil([&] { return seen.announced(seen.loggedIn(serial), 8); }, testing_support::kWaitLimit));
        }
    }

    void TearDown() override
    {
        engine.deviceUse.stopDelayedWork();
        engine.deviceUse.releaseClientDriver();
        engine.connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        listed.reset();
        stranger.reset();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }

    std::unique_ptr<HubProcess> startHub(const std::string& serial, const std::string& name)
    {
        auto hub = std::make_unique<HubProcess>(
            std::vector<std::string>{"--serial", serial, "--name", name, "--devices", "2", "--lifetime", "120"});
        const uint16_t port = hub->waitListening();
        if (port == 0)
            return nullptr;
        (serial == kListed ? listedPort : strangerPort) = port;
        return hub;
    }

    void askUse(HubProcess& hub, uint32_t address) { ASSERT_TRUE(hub.command("ask-use " + std::to_string(address))); }

    const BindAckEvent* waitBindResult(const std::string& serial, uint32_t address)
    {
        const uint16_t id = seen.loggedIn(serial);
        ts::pumpUntil([&] { return seen.bindResult(id, address) != nullptr; }, testing_support::kWaitLimit);
        return seen.bindResult(id, address);
    }

    RecordingEngine engine;
    BoundHandlers bound{engine};
    EngineEvents seen;
    EventRecorder events{EVT_ID_USE_DEVICE_REQUEST};
    std::unique_ptr<HubProcess> listed;
    std::unique_ptr<HubProcess> stranger;
    uint16_t listedPort = 0;
    uint16_t strangerPort = 0;
    std::unique_ptr<ConnectionManager> manager;
    StandInDriver standIn;
};

TEST_F(ServerUseRequestTest, OnlyAServerTheUserChoseAttachesThroughItsOwnRequest)
{
    ts::LogCapture log;
    askUse(*stranger, 7);
    askUse(*stranger, 8);
    ASSERT_TRUE(ts::pumpUntil([&] { return log.count("refused: the server is not in the manual list") == 2; },
                              testing_support::kWaitLimit));
    EXPECT_TRUE(log.contains("Use request of server \"Stranger\" (127.0.0.1:" + std::to_string(strangerPort)));
    EXPECT_TRUE(log.contains("for its device 7 \"Test Widget 1\" refused"));
    EXPECT_TRUE(log.contains("for its device 8 \"Test Widget 2\" refused"));
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE_REQUEST), 0u);
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr) << "nothing installed or loaded for a stranger";
    EXPECT_TRUE(engine.hooks.empty());

    // The listed server's request is honoured as the user's own would be.
    askUse(*listed, 7);
    const BindAckEvent* result = waitBindResult(kListed, 7);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultCode, 0);
    EXPECT_TRUE(standIn.deviceReady(4)) << standIn.status();
    EXPECT_EQ(seen.bindResult(seen.loggedIn(kStranger), 7), nullptr);

    // Once the user marks the stranger for automatic use, it is chosen.
    engine.configWriteString(wxString(cfg::AutoSharePrefix) + wxString::FromUTF8(kStranger), "1");
    askUse(*stranger, 8);
    result = waitBindResult(kStranger, 8);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultCode, 0);
    EXPECT_TRUE(standIn.deviceReady(5)) << standIn.status();
}

} // namespace
