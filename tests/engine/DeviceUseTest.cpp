// Using and stopping devices end to end, with the simulated server and the
// stand-in driver each in a process of its own: a use request loads the
// driver link and binds the device, which the stand-in enumerates; the
// server's refusals get their reactions (message, password request, retry
// after the configured delay while the device is used automatically); stop
// all releases every device; a failed driver load is told to the person and
// ends the waiting use request at once.

#include "tests/engine/HubSessionSupport.h"

#include "contract/UseRequestListener.h"
#include "foundation/Language.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/UnbindAckEvent.h"

namespace {

using namespace end_to_end;
using namespace device_use;

constexpr uint32_t kFirst = 7;
constexpr uint32_t kSecond = 8;
const std::string kUseSerial = "SIM-USE";

class FailedUses : public UseRequestListener {
public:
    void useRequestFailed(uint32_t address, uint16_t connectionId) override
    {
        failed.push_back({address, connectionId});
    }
    std::vector<std::pair<uint32_t, uint16_t>> failed;
};

class DeviceUseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLanguage("EN-US");
        engine.useUsb3Driver = true;
        engine.redirectFile = engine.folder().file("response.txt");
        engine.configWriteBool(cfg::AutoFind, false);
        engine.configWriteInt(cfg::PingInterval.path, 1, true);
        engine.deviceUse.useRequestListener = &failedUses;
        hub = std::make_unique<HubProcess>(
            std::vector<std::string>{"--serial", kUseSerial, "--devices", "2", "--lifetime", "120"});
        uint16_t port = hub->waitListening();
        ASSERT_NE(port, 0) << "the simulated server did not start";
        engine.configWriteString(cfg::ManualHubs.path, wxString::Format("127.0.0.1:%u", unsigned(port)));
        manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
        engine.connectionManager = manager.get();
        ASSERT_TRUE(ts::pumpUntil([&] { return seen.loggedIn(kUseSerial) != 0; }, ts::kWaitLimit)) << "no login";
        connectionId = seen.loggedIn(kUseSerial);
        ASSERT_TRUE(ts::pumpUntil([&] { return seen.announced(connectionId, kSecond); }, ts::kWaitLimit));
    }

    void TearDown() override
    {
        engine.deviceUse.stopDelayedWork();
        engine.deviceUse.releaseClientDriver();
        engine.connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        hub.reset();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }

    void use(uint32_t address) { postEvent<EVT_ID_USE_DEVICE>(appObject(), qualified(address, connectionId)); }

    void setBindStatus(uint32_t address, int32_t status)
    {
        ASSERT_TRUE(hub->command("bind-status " + std::to_string(address) + " " + std::to_string(status)));
        // In place before the next use.
        ASSERT_TRUE(hub_session::commandsRun(*hub));
    }

    // The first use of a process installs the driver package, which takes
    // seconds under the sanitizers; waits end as soon as the answer is in.
    const BindAckEvent* waitBindResult(uint32_t address, std::chrono::milliseconds timeout = ts::kWaitLimit)
    {
        ts::pumpUntil([&] { return seen.bindResult(connectionId, address) != nullptr; }, timeout);
        return seen.bindResult(connectionId, address);
    }

    void bindReady(uint32_t address, int local)
    {
        use(address);
        const BindAckEvent* result = waitBindResult(address);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->resultCode, 0);
        ASSERT_TRUE(standIn.deviceReady(local)) << standIn.status();
    }

    RecordingEngine engine;
    BoundHandlers bound{engine};
    EngineEvents seen;
    FailedUses failedUses;
    EventRecorder events{
        EVT_ID_USE_DEVICE_REQUEST, EVT_ID_STOP_USING_DEVICE_REQUEST, EVT_ID_USE_DEVICE, EVT_ID_LIST_MESSAGE_BOX,
        EVT_ID_MESSAGE_BOX,        EVT_ID_REQUEST_DEVICE_PASSWORD,   EVT_ID_UNBIND_ACK};
    std::unique_ptr<HubProcess> hub;
    std::unique_ptr<ConnectionManager> manager;
    StandInDriver standIn;
    uint16_t connectionId = 0;
};

TEST_F(DeviceUseTest, UseRequestBindsAndTheStandInEnumerates)
{
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr) << "loaded on demand only";
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirst, 4));
    EXPECT_NE(engine.deviceUse.clientDriver.use().get(), nullptr);
    EXPECT_NE(standIn.deviceLine(4).find("server-address=7"), std::string::npos) << standIn.deviceLine(4);
    EXPECT_NE(standIn.deviceLine(4).find("product=\"Test Widget 1\""), std::string::npos) << standIn.deviceLine(4);

    // The before-bind hook ran before the request, the after-bind hook and
    // the password step after the answer.
    ASSERT_EQ(engine.hooks.size(), 2u);
    EXPECT_EQ(engine.hooks[0].base, cfg::HookBeforeBind);
    EXPECT_EQ(engine.hooks[0].address, kFirst);
    EXPECT_EQ(engine.hooks[0].hubName, kUseSerial);
    EXPECT_EQ(engine.hooks[1].base, cfg::HookAfterBind);
    EXPECT_EQ(engine.commits, (std::vector<std::pair<uint32_t, bool>>{{kFirst, true}}));
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE_REQUEST), 1u);
}

TEST_F(DeviceUseTest, StopAllReleasesEveryDevice)
{
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirst, 4));
    ASSERT_NO_FATAL_FAILURE(bindReady(kSecond, 5));
    postEvent<EVT_ID_STOP_USING_ALL>(appObject());
    ASSERT_TRUE(events.waitFor(EVT_ID_UNBIND_ACK, 2));
    EXPECT_EQ(events.count(EVT_ID_STOP_USING_DEVICE_REQUEST), 2u);
    EXPECT_TRUE(
        ts::pumpUntil([&] { return standIn.deviceLine(4).empty() && standIn.deviceLine(5).empty(); }, ts::kWaitLimit))
        << standIn.status();
    EXPECT_EQ(engine.hookCount(cfg::HookAfterUnbind), 2u);
    EXPECT_TRUE(ts::pumpUntil(
        [&] {
            DriverSlot::Use link = engine.deviceUse.clientDriver.use();
            return link && static_cast<ClientDriver*>(link.get())->devicesInUseCount() == 0;
        },
        ts::kWaitLimit));
}

TEST_F(DeviceUseTest, RefusalsFromTheServer)
{
    struct Case {
        int32_t status;      // the server's status word
        const char* box;     // the message shown, or null
        int passwordRequest; // -1 none, else askUserName
    };
    const Case cases[] = {
        {-1, "There was a error using this device.\n", -1},
        {-4, "You are not authorized to access this device.", -1},
        {-7, nullptr, 0},
        {-8, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_NO_FATAL_FAILURE(setBindStatus(kFirst, c.status));
        events.clear();
        seen.forgetBinds();
        use(kFirst);
        const BindAckEvent* result = waitBindResult(kFirst);
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result->resultCode, 0);
        // The answer's handler posts the box or the question as it runs.
        ASSERT_TRUE(ts::pumpPosted());
        auto boxes = events.payloads<EVT_ID_LIST_MESSAGE_BOX>();
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].text.utf8_string(), c.box);
        }
        auto asks = events.payloads<EVT_ID_REQUEST_DEVICE_PASSWORD>();
        ASSERT_EQ(asks.size(), c.passwordRequest < 0 ? 0u : 1u);
        if (c.passwordRequest >= 0) {
            EXPECT_EQ(asks[0].askUserName, c.passwordRequest == 1);
        }
    }
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE), 1u) << "only the test's own request";
}

// A device used automatically is tried again after the configured delay,
// its keys unchanged and no message shown; each try runs the before-bind
// hook again.
TEST_F(DeviceUseTest, FailedBindIsRetriedAfterTheConfiguredDelay)
{
    ASSERT_NO_FATAL_FAILURE(setBindStatus(kFirst, -1));
    struct Case {
        const char* setting; // null: absent
        int seconds;
    };
    const Case cases[] = {{nullptr, 2}, {"", 2}, {"0", 2}, {"abc", 2}, {"-3", 2}, {"5", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        if (c.setting)
            engine.configWriteString(cfg::RetryAutoUseDelaySec.path, c.setting);
        else
            engine.configDeleteEntry(cfg::RetryAutoUseDelaySec.path);
        engine.configWriteString("/AutoShare/All", "1");
        events.clear();
        engine.hooks.clear();
        seen.forgetBinds();
        ts::LogCapture logs;
        use(kFirst);
        ASSERT_NE(waitBindResult(kFirst), nullptr);
        EventRecorder::Clock::time_point refused = EventRecorder::Clock::now();
        ASSERT_TRUE(events.waitFor(EVT_ID_USE_DEVICE, 2, std::chrono::seconds(c.seconds + 3)));
        EventRecorder::Clock::time_point retried;
        ASSERT_TRUE(events.when(EVT_ID_USE_DEVICE, 1, &retried));
        EXPECT_GE(retried - refused, std::chrono::milliseconds(c.seconds * 1000 - 150));
        EXPECT_LT(retried - refused, std::chrono::milliseconds(c.seconds * 1000 + 1500));
        EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), 0u);
        EXPECT_TRUE(logs.contains("Retrying to use device at address 7, as the previous bind failed with an error"));
        EXPECT_EQ(engine.configReadString("/AutoShare/All", ""), "1");
        // The retry is a use request of its own: the hook runs again.
        ASSERT_TRUE(events.waitFor(EVT_ID_USE_DEVICE_REQUEST, 2));
        EXPECT_EQ(engine.hookCount(cfg::HookBeforeBind), 2u);
        // Not used automatically any more: the next refusal is shown and ends it.
        // On a loaded machine the retry's own refusal may be handled before
        // the setting changes and schedule one more try, whose refusal is then
        // the one shown.
        engine.configWriteString("/AutoShare/All", "0");
        ASSERT_TRUE(events.waitFor(EVT_ID_LIST_MESSAGE_BOX, 1, std::chrono::seconds(c.seconds + 5)));
    }
}

TEST_F(DeviceUseTest, FailedDriverLoadIsToldAndEndsTheWaitingUse)
{
    DriverInstallation* installer = engine.driverInstallation;
    engine.driverInstallation = nullptr; // the drivers cannot be installed
    use(kFirst);
    ASSERT_TRUE(events.waitFor(EVT_ID_MESSAGE_BOX, 1, ts::kWaitLimit));
    const std::string text =
        "The Tamsel USB Share Client drivers could not be loaded.\n\nTry rebooting your machine and running "
        "Tamsel USB Share Client again.";
    auto boxes = events.payloads<EVT_ID_MESSAGE_BOX>();
    EXPECT_EQ(boxes[0].text.utf8_string(), text);
    EXPECT_EQ(boxes[0].style, MessageBoxEvent::StyleError);
    EXPECT_EQ(readFile(engine.redirectFile.utf8_string()), text + "\r\n");
    EXPECT_EQ(failedUses.failed, (std::vector<std::pair<uint32_t, uint16_t>>{{kFirst, connectionId}}));
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE_REQUEST), 0u);
    EXPECT_TRUE(engine.hooks.empty());

    // The next request tries again.
    engine.driverInstallation = installer;
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirst, 4));
    EXPECT_EQ(failedUses.failed.size(), 1u);
}

TEST_F(DeviceUseTest, AServiceSaysAFailedDriverLoadOnceInItsLog)
{
    engine.isService = true;
    engine.redirectFile.clear(); // a service's output is its log
    DriverInstallation* installer = engine.driverInstallation;
    engine.driverInstallation = nullptr;
    ts::LogCapture logs;
    use(kFirst);
    ASSERT_TRUE(ts::pumpUntil([&] { return !failedUses.failed.empty(); }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(logs.count("drivers could not be loaded"), 1u);
    EXPECT_EQ(events.count(EVT_ID_MESSAGE_BOX), 0u);
    engine.driverInstallation = installer;
}

// The release after a bind the client could not take reaches the server,
// which answers it.
TEST_F(DeviceUseTest, ReleaseOfABindTheClientCouldNotTakeReachesTheServer)
{
    postBindAck(kSecond, connectionId, 4, true);
    ASSERT_TRUE(events.waitFor(EVT_ID_UNBIND_ACK, 1));
    auto answers = events.payloads<EVT_ID_UNBIND_ACK>();
    EXPECT_EQ(answers[0].address, kSecond);
    EXPECT_EQ(answers[0].connectionId, connectionId);
}

} // namespace
