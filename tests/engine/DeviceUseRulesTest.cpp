// The application's reactions to bind and unbind answers, stop requests and
// the port power cycle over a fed connection-state table, for the cases a
// simulated server is not needed for (the answers are posted as the protocol
// handler posts them).

#include "tests/engine/DeviceUseSupport.h"

#include "contract/ConfigKeys.h"
#include "foundation/Language.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/UnbindAckEvent.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

namespace ts = testing_support;
using namespace device_use;
using namespace std::chrono_literals;

constexpr uint16_t kConnection = 3;
constexpr uint32_t kMine = 112;
constexpr uint32_t kOthers = 113;
// The device's five automatic-use keys (product id 4660, vendor id 43981).
const char* const kAll = "/AutoShare/All";
const char* const kHub = "/AutoShare/S1";
const char* const kDevicePort = "/AutoShare/S1.4660.43981.112";
const char* const kDevice = "/AutoShare/S1.4660.43981";
const char* const kPort = "/AutoShare/S1.112";

class DeviceUseRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        ConnectionEvent hub;
        hub.connectionId = kConnection;
        hub.serverName = "Hub One";
        hub.serverSerial = "S1";
        hub.host = "hub.example";
        hub.state = 3;
        table.recordConnectionEvent(hub);
        table.recordDeviceEvent(device(kMine, true));
        table.recordDeviceEvent(device(kOthers, false));
    }
    static DeviceEvent device(uint32_t address, bool usedHere)
    {
        DeviceEvent d;
        d.connectionId = kConnection;
        d.address = address;
        d.idProduct = 4660;
        d.idVendor = 43981;
        d.product = "Widget " + std::to_string(address);
        d.serverSerial = "S1";
        d.state = 3;
        d.connectionUUID.fill(0x11);
        d.boundConnectionUUID.fill(usedHere ? 0x11 : 0x22);
        return d;
    }

    void refuse(uint32_t address, int32_t result)
    {
        postBindAck(address, kConnection, result);
        EXPECT_TRUE(ts::pumpPosted());
    }

    void setKeys(std::initializer_list<const char*> keys, const char* value)
    {
        for (const char* key : keys)
            engine.configWriteString(key, value);
    }
    std::string key(const char* name) { return engine.configReadString(name, "<absent>").utf8_string(); }
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const MessageBoxEvent& box : events.payloads<EVT_ID_LIST_MESSAGE_BOX>()) {
            EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
            texts.push_back(box.text.utf8_string());
        }
        return texts;
    }

    RecordingEngine engine;
    BoundHandlers bound{engine};
    EventRecorder events{EVT_ID_LIST_MESSAGE_BOX,          EVT_ID_REQUEST_DEVICE_PASSWORD, EVT_ID_SEND_DEVICE_PASSWORD,
                         EVT_ID_STOP_USING_DEVICE_REQUEST, EVT_ID_PORT_POWER_REQUEST,      EVT_ID_USE_DEVICE};
};

TEST_F(DeviceUseRulesTest, RefusedBindOfADeviceNotUsedAutomatically)
{
    setLanguage("EN-US");
    struct Case {
        int32_t result;
        size_t boxes;
        bool asksPassword;
        bool asksUserName;
    };
    const Case cases[] = {
        {1, 1, false, false}, {4, 1, false, false}, {6, 0, true, false}, {7, 0, true, true}, {3, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        events.clear();
        refuse(kMine, c.result);
        EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), c.boxes);
        auto asks = events.payloads<EVT_ID_REQUEST_DEVICE_PASSWORD>();
        ASSERT_EQ(asks.size(), c.asksPassword ? 1u : 0u);
        if (c.asksPassword) {
            EXPECT_EQ(asks[0].address, kMine);
            EXPECT_EQ(asks[0].connectionId, kConnection);
            EXPECT_EQ(asks[0].askUserName, c.asksUserName);
        }
        EXPECT_EQ(events.count(EVT_ID_USE_DEVICE), 0u) << "no retry without automatic use";
    }
    events.clear();
    refuse(kMine, 1);
    refuse(kMine, 4);
    refuse(0, 6);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"There was a error using this device.\n",
                                        "You are not authorized to access this device.",
                                        "There was a error using this device.\n"}));
    EXPECT_EQ(key(kAll), "<absent>") << "address 0 touches no key";
}

TEST_F(DeviceUseRulesTest, PasswordRefusalsOfAnAutomaticallyUsedDevice)
{
    // A stored password: result 6 leaves every key alone and sends it.
    setKeys({kAll, kHub, kDevicePort, kDevice, kPort}, "1");
    engine.storedPasswords[{kMine, kConnection}] = "secret";
    ts::LogCapture logs;
    refuse(kMine, 6);
    for (const char* k : {kAll, kHub, kDevicePort, kDevice, kPort})
        EXPECT_EQ(key(k), "1") << k;
    auto sent = events.payloads<EVT_ID_SEND_DEVICE_PASSWORD>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].string, "secret");
    EXPECT_EQ(sent[0].address, kMine);
    EXPECT_TRUE(logs.contains("Sending presaved password for device 112 on connection 3"));
    EXPECT_FALSE(logs.contains("secret"));

    // The server refusing the stored password it was just sent: the person
    // is asked instead of the password being sent again and again.
    refuse(kMine, 6);
    EXPECT_EQ(events.payloads<EVT_ID_SEND_DEVICE_PASSWORD>().size(), 1u);
    EXPECT_EQ(events.payloads<EVT_ID_REQUEST_DEVICE_PASSWORD>().size(), 1u);
    events.clear();

    // Result 7 switches the keys off even when a stored password is sent
    // (after a new use request, which may send it once more).
    setKeys({kAll, kHub, kDevicePort, kDevice, kPort}, "1");
    engine.passwords.forgetSent(kMine, kConnection);
    refuse(kMine, 7);
    for (const char* k : {kAll, kHub, kDevicePort, kDevice, kPort})
        EXPECT_EQ(key(k), "0") << k;
    EXPECT_EQ(events.payloads<EVT_ID_SEND_DEVICE_PASSWORD>().size(), 1u);
    EXPECT_TRUE(events.payloads<EVT_ID_REQUEST_DEVICE_PASSWORD>().empty());

    // Without a stored password the keys go off and the user is asked.
    engine.storedPasswords.clear();
    setKeys({kPort}, "1");
    refuse(kMine, 6);
    EXPECT_EQ(key(kPort), "0");
    auto asks = events.payloads<EVT_ID_REQUEST_DEVICE_PASSWORD>();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_FALSE(asks[0].askUserName);
}

TEST_F(DeviceUseRulesTest, NotAuthorisedWhileTheHubIsUsedAutomatically)
{
    setLanguage("EN-US");
    setKeys({kAll, kHub, kDevicePort, kDevice, kPort}, "1");
    ts::LogCapture logs;
    refuse(kMine, 4);
    EXPECT_EQ(key(kAll), "1");
    EXPECT_EQ(key(kHub), "1");
    for (const char* k : {kDevicePort, kDevice, kPort})
        EXPECT_EQ(key(k), "0") << k;
    EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), 0u);
    EXPECT_TRUE(logs.contains(
        "Note, you are auto-using hub 'hub.example' but you are not authorized to use attached device 'Widget 112'"));

    // Only a device rule on: the keys go off and the box is shown.
    setKeys({kAll, kHub}, "0");
    setKeys({kPort}, "1");
    refuse(kMine, 4);
    EXPECT_EQ(key(kPort), "0");
    EXPECT_EQ(events.count(EVT_ID_LIST_MESSAGE_BOX), 1u);
}

// A refused bind that the server made anyway (the client could not take
// the device) is followed by a release request; a plain refusal is not.
TEST_F(DeviceUseRulesTest, BindTheClientCouldNotTakeIsReleased)
{
    refuse(kMine, 4);
    EXPECT_EQ(events.count(EVT_ID_STOP_USING_DEVICE_REQUEST), 0u);
    postBindAck(kMine, kConnection, 4, true);
    ASSERT_TRUE(events.waitFor(EVT_ID_STOP_USING_DEVICE_REQUEST, 1));
    auto release = events.payloads<EVT_ID_STOP_USING_DEVICE_REQUEST>();
    EXPECT_EQ(release[0].address, kMine);
    EXPECT_EQ(release[0].connectionId, kConnection);
}

TEST_F(DeviceUseRulesTest, SuccessfulBindRunsTheAfterBindHookAndCommitsThePassword)
{
    postBindAck(kMine, kConnection, 0);
    postBindAck(999, kConnection, 0); // not in the table: no hook, the password still settled
    postBindAck(0, kConnection, 0);
    EXPECT_TRUE(ts::pumpPosted());
    ASSERT_EQ(engine.hooks.size(), 1u);
    EXPECT_EQ(engine.hooks[0].base, cfg::HookAfterBind);
    EXPECT_EQ(engine.hooks[0].address, kMine);
    EXPECT_EQ(engine.hooks[0].hubName, "S1");
    EXPECT_EQ(engine.commits, (std::vector<std::pair<uint32_t, bool>>{{kMine, true}, {999, true}}));
}

TEST_F(DeviceUseRulesTest, StopRequests)
{
    setKeys({kAll, kHub, kDevicePort}, "1");
    // Another client's device, not administrator, not the service: nothing.
    postEvent<EVT_ID_STOP_USING_DEVICE>(appObject(), qualified(kOthers, kConnection));
    EXPECT_TRUE(ts::pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_STOP_USING_DEVICE_REQUEST), 0u);
    EXPECT_TRUE(engine.hooks.empty());
    EXPECT_EQ(key(kAll), "1");

    // Its own device: automatic use off, the before-unbind hook, the request.
    postEvent<EVT_ID_STOP_USING_DEVICE>(appObject(), qualified(kMine, kConnection));
    ASSERT_TRUE(events.waitFor(EVT_ID_STOP_USING_DEVICE_REQUEST, 1));
    for (const char* k : {kAll, kHub, kDevicePort})
        EXPECT_EQ(key(k), "0") << k;
    EXPECT_EQ(key(kDevice), "<absent>") << "only keys that were on are written";
    ASSERT_EQ(engine.hookCount(cfg::HookBeforeUnbind), 1u);

    // In administrator mode another client's device is released too.
    engine.adminMode = true;
    postEvent<EVT_ID_STOP_USING_DEVICE>(appObject(), qualified(kOthers, kConnection));
    ASSERT_TRUE(events.waitFor(EVT_ID_STOP_USING_DEVICE_REQUEST, 2));
    EXPECT_EQ(engine.hookCount(cfg::HookBeforeUnbind), 2u);
}

TEST_F(DeviceUseRulesTest, StopAllAndStopAllLocalSelectTheirDevices)
{
    DeviceEvent free = device(114, false);
    free.state = 1;
    free.boundConnectionUUID.fill(0);
    DeviceEvent ownAbsent = device(115, true);
    ownAbsent.state = 2;
    engine.connectionStates.hold().recordDeviceEvent(free);
    engine.connectionStates.hold().recordDeviceEvent(ownAbsent);

    auto addresses = [&] {
        std::vector<uint32_t> out;
        for (const auto& p : events.payloads<EVT_ID_STOP_USING_DEVICE_REQUEST>()) {
            EXPECT_EQ(p.connectionId, kConnection);
            out.push_back(p.address);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    postEvent<EVT_ID_STOP_USING_ALL>(appObject());
    EXPECT_TRUE(ts::pumpPosted());
    EXPECT_EQ(addresses(), (std::vector<uint32_t>{kMine, kOthers, 114}));
    events.clear();
    postEvent<EVT_ID_STOP_USING_ALL_LOCAL>(appObject());
    EXPECT_TRUE(ts::pumpPosted());
    EXPECT_EQ(addresses(), (std::vector<uint32_t>{kMine}));
    EXPECT_TRUE(engine.hooks.empty());
}

TEST_F(DeviceUseRulesTest, UnbindAnswers)
{
    ts::LogCapture logs;
    auto unbound = [&](uint32_t address, int32_t status) {
        UnbindAckEvent ack;
        ack.address = address;
        ack.connectionId = kConnection;
        ack.status = status;
        postEvent<EVT_ID_UNBIND_ACK>(appObject(), ack);
        EXPECT_TRUE(ts::pumpPosted());
    };
    unbound(kOthers, 2);
    EXPECT_FALSE(logs.contains("You were just kicked off"));
    EXPECT_TRUE(engine.deviceUse.kickedOffDevices.empty());
    EXPECT_EQ(engine.hookCount(cfg::HookAfterUnbind), 1u);

    unbound(kMine, 2);
    EXPECT_TRUE(logs.contains("You were just kicked off 'Widget 112'"));
    ASSERT_EQ(engine.deviceUse.kickedOffDevices.size(), 1u);
    EXPECT_EQ(engine.deviceUse.kickedOffDevices.front().address, kMine);
    unbound(kMine, 0);
    unbound(999, 0);
    EXPECT_EQ(engine.deviceUse.kickedOffDevices.size(), 1u);
    EXPECT_EQ(engine.hookCount(cfg::HookAfterUnbind), 3u);

    // The connection's end drops its kicks.
    ConnectionEvent closed;
    closed.connectionId = kConnection;
    closed.state = ConnectionEvent::StateClosed;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
    EXPECT_TRUE(ts::pumpPosted());
    EXPECT_TRUE(engine.deviceUse.kickedOffDevices.empty());
}

TEST_F(DeviceUseRulesTest, PortPowerCycle)
{
    postEvent<EVT_ID_PORT_POWER>(appObject(), qualified(kOthers, kConnection));
    auto began = EventRecorder::Clock::now();
    // The first half goes while the request is handled, not after a delay.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_GE(events.count(EVT_ID_PORT_POWER_REQUEST), 1u);
    ASSERT_TRUE(events.waitFor(EVT_ID_PORT_POWER_REQUEST, 2, ts::kWaitLimit));
    auto commands = events.payloads<EVT_ID_PORT_POWER_REQUEST>();
    EXPECT_EQ(commands[0].powerOn, 0);
    EXPECT_EQ(commands[1].powerOn, 1);
    EXPECT_EQ(commands[1].address, kOthers);
    EXPECT_EQ(commands[1].connectionId, kConnection);
    EventRecorder::Clock::time_point off, on;
    ASSERT_TRUE(events.when(EVT_ID_PORT_POWER_REQUEST, 0, &off));
    ASSERT_TRUE(events.when(EVT_ID_PORT_POWER_REQUEST, 1, &on));
    // The second half is scheduled a second after the request is handled,
    // which is after `began`; when this test's own pump saw the first half
    // moves with the machine's load and bounds nothing from below.
    EXPECT_GE(on - began, 950ms);
    EXPECT_LT(on - off, 20s);
}

// Stopped delayed work posts nothing more, and later schedules are refused.
TEST_F(DeviceUseRulesTest, StoppedDelayedWorkPostsNothing)
{
    const std::set<pid_t> before = ts::threadIds();
    // Due long after the test, so that the poster's thread is found waiting
    // for it however slowly this runs; the stop frees the entry that wait
    // was given.
    ASSERT_TRUE(engine.deviceUse.scheduleDelayedUse(kMine, kConnection, 600s));
    pid_t poster = 0;
    ASSERT_TRUE(ts::waitUntil([&] { return (poster = ts::newThreadBlocked(before, ts::timedFutexWait)) != 0; }));
    engine.deviceUse.stopDelayedWork();
    EXPECT_FALSE(engine.deviceUse.scheduleDelayedUse(kMine, kConnection, 0s));
    // Ended, not waiting on: it posts nothing when the due time comes.
    EXPECT_TRUE(ts::waitUntil([&] { return ts::threadGone(poster); }));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE), 0u);
}

} // namespace
