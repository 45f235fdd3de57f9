// The discovery switches and the small requests of the front ends, posted
// on the application object as the windows, the pipe and the service GUI
// post them: what each writes to the configuration and what it passes on.
// Debug mode runs against real connections to the simulated server and the
// stand-in driver.

#include "tests/engine/ConnectionStateEvents.h"
#include "tests/engine/DeviceUseSupport.h"
#include "tests/core/EndToEndFixture.h"

#include "foundation/Language.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/LookupStateControlEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/SetDebugLevelPayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"

namespace {

using namespace end_to_end;
using namespace device_use;
using connection_state_events::connectionEvent;
using connection_state_events::deviceEvent;

using Control = std::pair<std::string, int32_t>;

// Every id the requests pass on; the recorder keeps them from the engine's
// other handlers (there are none bound for them here but the link's). The
// requests are handled on this thread, which writes the keys and posts what
// is passed on as it runs: once the posted events have been delivered, what
// a request does, or does not do, is all there.
class EngineRequests : public ::testing::Test {
protected:
    // Reduces the recorded lookup controls to pairs of service name and command, in the order of
    // the recorder's list. Comparing whole vectors therefore checks the order of the messages and
    // that there are no extra ones, not only that the expected ones came.
    std::vector<Control> controls() const
    {
        std::vector<Control> out;
        for (const auto& c : events.payloads<EVT_ID_LOOKUP_STATE_CONTROL>())
            out.push_back({c.serviceName.utf8_string(), c.command});
        return out;
    }
    // For requests that carry nothing but their id. It returns only after the posted events have
    // been delivered, so a test can check results straight away, including that nothing happened.
    // A failed pump is recorded without ending the test.
    void post(int id)
    {
        postThreadEvent(appObject(), id);
        EXPECT_TRUE(ts::pumpPosted());
    }
    // The raw text of the configuration file. It shows whether a key was written at all, which a
    // read with a default value cannot tell.
    std::string iniText() const { return readFile(engine.configFilePath().utf8_string()); }
    // Collects the text of the recorded events with this id, in recorded order. The cast is
    // unchecked, so pass only ids whose events are posted as wxThreadEvent with their text in the
    // event's string.
    std::vector<std::string> strings(int id) const
    {
        std::vector<std::string> out;
        for (const auto& s : events.seen)
            if (s.id == id)
                out.push_back(static_cast<const wxThreadEvent*>(s.event.get())->GetString().utf8_string());
        return out;
    }

    // The members are built in this order and destroyed in reverse: the bound handlers hold a
    // reference to the engine, so it has to come first, and the recorder comes after both.
    RecordingEngine engine;
    BoundHandlers bound{engine};
    EventRecorder events{EVT_ID_LOOKUP_STATE_CONTROL,  EVT_ID_DRIVER_TEXT_COMMAND,         EVT_ID_SET_TRACE_MESSAGES,
                         EVT_ID_IGNORE_DEVICE_REQUEST, EVT_ID_SET_DEVICE_NICKNAME_REQUEST, EVT_ID_MESSAGE_BOX,
                         EVT_ID_APP_EXIT_REQUEST,      EVT_ID_DRIVER_DEBUG_LEVEL,          EVT_ID_DEBUG_MODE_NOTIFY};
};

constexpr int32_t kStart = LookupStateControlEvent::CommandStart;
constexpr int32_t kStop = LookupStateControlEvent::CommandStop;

TEST_F(EngineRequests, AutoFindFlipsTheKeyAndTellsBothSearchesInOrder)
{
    // No key: on by default, so the first flip stops both.
    post(EVT_ID_SET_AUTO_FIND);
    EXPECT_EQ(controls(), (std::vector<Control>{{"Bonjour", kStop}, {"Bonjour SSL", kStop}}));
    // The default passed here is the opposite of the expected value, so a key that was never
    // written fails the check too. The other reads of switches in these tests do the same.
    EXPECT_FALSE(engine.configReadBool(cfg::AutoFind, true));
    events.clear();
    post(EVT_ID_SET_AUTO_FIND);
    EXPECT_EQ(controls(), (std::vector<Control>{{"Bonjour", kStart}, {"Bonjour SSL", kStart}}));
    EXPECT_TRUE(engine.configReadBool(cfg::AutoFind, false));

    // Switching off writes false even when it is off, and stops both again.
    for (int round = 0; round < 2; ++round) {
        // The first round starts with the key true, left by the second flip above, and the second
        // round with the key already false. Both must give the same two stops, which a flip would
        // not.
        events.clear();
        post(EVT_ID_DISABLE_AUTO_FIND);
        EXPECT_EQ(controls(), (std::vector<Control>{{"Bonjour", kStop}, {"Bonjour SSL", kStop}}));
        EXPECT_FALSE(engine.configReadBool(cfg::AutoFind, true));
    }
}

TEST_F(EngineRequests, AutoFindStartedOffTurnsOnFirst)
{
    // With no key in the configuration, this is the state the flip starts from: off becomes on, so
    // the first request starts both searches where the test above saw them stopped.
    engine.startWithAutoFind = false;
    post(EVT_ID_SET_AUTO_FIND);
    EXPECT_EQ(controls(), (std::vector<Control>{{"Bonjour", kStart}, {"Bonjour SSL", kStart}}));
    EXPECT_TRUE(engine.configReadBool(cfg::AutoFind, false));
}

TEST_F(EngineRequests, ReverseSwitchesTouchOnlyTheirOwnListener)
{
    struct Case {
        int id;
        const char* key;
        const char* service;
    };
    // Neither key exists at the start, and a missing key counts as off here: the first post writes
    // true and starts the listener, the second writes false and stops it. Each comparison expects
    // exactly one control, so a message to the other listener would fail it.
    for (const Case& c : {Case{EVT_ID_SET_REVERSE_LOOKUP, cfg::ReverseLookup.path, "Reverse"},
                          Case{EVT_ID_SET_SSL_REVERSE_LOOKUP, cfg::SSLReverseLookup.path, "SSLReverse"}}) {
        events.clear();
        post(c.id);
        EXPECT_EQ(controls(), (std::vector<Control>{{c.service, kStart}})) << c.service;
        EXPECT_TRUE(engine.configReadBool(c.key, false)) << c.key;
        events.clear();
        post(c.id);
        EXPECT_EQ(controls(), (std::vector<Control>{{c.service, kStop}})) << c.service;
        EXPECT_FALSE(engine.configReadBool(c.key, true)) << c.key;
    }
    // Neither touched the automatic search.
    EXPECT_EQ(iniText().find("AutoFind"), std::string::npos) << iniText();
}

TEST_F(EngineRequests, TextCommandsReachTheDriverOrTheTracingSwitch)
{
    engine.driverInstallation = nullptr; // the link stays shut; the command is still passed on
    struct Case {
        const char* text;
        const char* driverText; // nullptr: nothing for the driver
        const char* userText;   // nullptr: nothing for tracing
    };
    // The word before the first comma picks the receiver, whatever its case, and everything after
    // that comma is passed on untouched: "DRIVER,a,b" gives "a,b". An empty rest, an unknown word
    // or a missing comma passes nothing on.
    const Case cases[] = {
        {"driver,SET ADDRESS_INSTANCEID", "SET ADDRESS_INSTANCEID", nullptr},
        {"DRIVER,a,b", "a,b", nullptr},
        {"DRIVER,", nullptr, nullptr},
        {"User,traceMsgs=on", nullptr, "traceMsgs=on"},
        {"USER,", nullptr, nullptr},
        {"OTHER,x", nullptr, nullptr},
        {"DRIVER", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        events.clear();
        StringPayload command;
        command.string = c.text;
        postEvent<EVT_ID_TEXT_COMMAND>(appObject(), command);
        ASSERT_TRUE(ts::pumpPosted());
        // A named empty vector gives both branches of the conditionals below the same type.
        // Comparing with it also proves that nothing went to the receiver the case does not name.
        std::vector<std::string> none;
        EXPECT_EQ(strings(EVT_ID_DRIVER_TEXT_COMMAND), c.driverText ? std::vector<std::string>{c.driverText} : none)
            << c.text;
        EXPECT_EQ(strings(EVT_ID_SET_TRACE_MESSAGES), c.userText ? std::vector<std::string>{c.userText} : none)
            << c.text;
    }
}

TEST_F(EngineRequests, TracingFollowsOnlyItsTwoSettings)
{
    // The steps build on each other, so their order matters. "maybe" comes while tracing is on and
    // must leave it on; the bare "on" comes after it was switched off and must leave it off, since
    // the setting's name is missing.
    const std::pair<const char*, bool> steps[] = {
        {"TRACEMSGS=ON", true},
        {"traceMsgs=maybe", true},
        {"tracemsgs=off", false},
        {"on", false},
    };
    for (const auto& [text, after] : steps) {
        postEvent<EVT_ID_SET_TRACE_MESSAGES>(appObject(), text);
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(engine.traceUsbMessages.load(), after) << text;
    }
}

TEST_F(EngineRequests, IgnoreAndRenamePassTheDeviceOn)
{
    // Posted before any connection or device has been announced: an ignore request already carries
    // the ids and serial it needs, and is passed on without a lookup.
    IgnoreDevicePayload ignore;
    ignore.idVendor = 0x1234;
    ignore.idProduct = 0x5678;
    ignore.connectionId = 3;
    ignore.deviceSerial = "S1";
    ignore.qualifyBySerial = true;
    postEvent<EVT_ID_IGNORE_DEVICE>(appObject(), ignore);

    // A rename names its device only by connection and address. The connection and the device are
    // announced first, so that the vendor, product and serial can be filled in from what the
    // engine has seen.
    postEvent<EVT_ID_CONNECTION_EVENT>(
        appObject(), connectionEvent(3, ConnectionEvent::StateConnected | ConnectionEvent::StateLoggedIn, "h3"));
    DeviceEvent device = deviceEvent(3, 9, 1);
    device.idVendor = 0x1234;
    device.idProduct = 0x5678;
    device.deviceSerial = "S1";
    postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device);
    ASSERT_TRUE(ts::pumpPosted());

    auto ignored = events.payloads<EVT_ID_IGNORE_DEVICE_REQUEST>();
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].idProduct, 0x5678);
    EXPECT_EQ(ignored[0].deviceSerial, "S1");
    EXPECT_TRUE(ignored[0].qualifyBySerial);

    auto rename = [&](uint16_t connectionId, uint32_t address, const char* nickname) {
        AddressConnIdStringPayload request;
        request.connectionId = connectionId;
        request.address = address;
        request.string = nickname;
        postEvent<EVT_ID_SET_DEVICE_NICKNAME>(appObject(), request);
        EXPECT_TRUE(ts::pumpPosted());
    };
    // Four renames, two of which are passed on. Address 10 and connection 4 match nothing
    // announced and are dropped without a request. The comma in the first nickname must survive
    // unchanged.
    rename(3, 9, "scanner, left");
    rename(3, 10, "no such device");
    rename(4, 9, "no such server");
    // Until here the setting has no key and the serial is included. Once it is false, the next
    // request leaves the serial empty, while the nickname is still passed on.
    engine.configWriteBool(cfg::QualifyNicknameBySerial.path, false);
    rename(3, 9, "plain");

    auto names = events.payloads<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].address, 9u);
    EXPECT_EQ(names[0].connectionId, 3);
    EXPECT_EQ(names[0].idVendor, 0x1234);
    EXPECT_EQ(names[0].idProduct, 0x5678);
    EXPECT_EQ(names[0].deviceSerial, "S1");
    EXPECT_EQ(names[0].nickname, "scanner, left");
    EXPECT_EQ(names[1].deviceSerial, "");
    EXPECT_EQ(names[1].nickname, "plain");
}

TEST_F(EngineRequests, InstallServiceRequestEndsTheRunWithoutAsking)
{
    post(EVT_ID_INSTALL_SERVICE_REQUEST);
    auto exits = events.payloads<EVT_ID_APP_EXIT_REQUEST>();
    ASSERT_EQ(exits.size(), 1u);
    // There is nothing left to ask at exit: the request is refused outright while a device is in
    // use, as the last test here shows.
    EXPECT_FALSE(exits[0].askIfDevicesInUse);
    EXPECT_TRUE(engine.installServiceAfterExit);
    EXPECT_EQ(events.count(EVT_ID_MESSAGE_BOX), 0u);
}

TEST_F(EngineRequests, DebugModeNeedsExactlyOneConnection)
{
    setLanguage("EN-US");
    engine.isService = true;
    // Keeps the connection manager created below from searching for servers by itself, so that the
    // count stays at none.
    engine.configWriteBool(cfg::AutoFind, false);
    // No connection manager at all, and one with no server: both count none.
    post(EVT_ID_DEBUG_MODE_REQUEST);
    auto manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
    engine.connectionManager = manager.get();
    post(EVT_ID_DEBUG_MODE_REQUEST);
    auto boxes = events.payloads<EVT_ID_MESSAGE_BOX>();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, "Please connect to a server before using Debug Mode");
        EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
    }
    EXPECT_FALSE(engine.debugMode);
    EXPECT_EQ(events.count(EVT_ID_DRIVER_DEBUG_LEVEL), 0u);
    // The engine's plain pointer is cleared before the manager it points to is destroyed. The pump
    // then delivers what the shutdown posted while the engine and the recorder still exist.
    engine.connectionManager = nullptr;
    manager.reset();
    ts::pumpPosted();
}

// Debug mode against real servers: one connection switches it (and only
// with a driver link), two are refused.
class DebugModeTest : public EngineRequests {
protected:
    void SetUp() override
    {
        setLanguage("EN-US");
        engine.isService = true; // nobody to ask: the question is logged and taken as yes
        engine.useUsb3Driver = true;
        engine.configWriteBool(cfg::AutoFind, false);
    }
    void TearDown() override
    {
        engine.deviceUse.releaseClientDriver();
        engine.connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        hubs.clear();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }
    // Starts the servers and waits until each has logged in. A failed ASSERT leaves only this
    // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void connect(size_t count)
    {
        std::string list;
        for (size_t i = 0; i < count; ++i) {
            hubs.push_back(std::make_unique<HubProcess>(std::vector<std::string>{
                "--serial", "SIM-DEBUG-" + std::to_string(i), "--devices", "1", "--lifetime", "120"}));
            uint16_t port = hubs.back()->waitListening();
            ASSERT_NE(port, 0);
            list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
        }
        engine.configWriteString(cfg::ManualHubs.path, wxString::FromUTF8(list));
        // Created only after the list of servers has been written, so that the list is already in
        // place when the manager starts.
        manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
        engine.connectionManager = manager.get();
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(
                ts::pumpUntil([&] { return seen.loggedIn("SIM-DEBUG-" + std::to_string(i)) != 0; }, ts::kWaitLimit));
    }
    EngineEvents seen;
    ts::LogCapture log;
    std::vector<std::unique_ptr<HubProcess>> hubs;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(DebugModeTest, TwoConnectionsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(connect(2));
    post(EVT_ID_DEBUG_MODE_REQUEST);
    auto boxes = events.payloads<EVT_ID_MESSAGE_BOX>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please connect to only *one* server before using Debug Mode");
    EXPECT_FALSE(engine.debugMode);
    EXPECT_EQ(events.count(EVT_ID_DRIVER_DEBUG_LEVEL), 0u);
}

TEST_F(DebugModeTest, OneConnectionSwitchesOnAndOffWithTheSameStamp)
{
    ASSERT_NO_FATAL_FAILURE(connect(1));
    // The driver link takes the level: the recorder is bound after it, so
    // that it sees the level first.
    engine.deviceUse.loadClientDriver();
    ASSERT_NE(engine.deviceUse.clientDriver.use().get(), nullptr);
    EventRecorder linkEvents{EVT_ID_DRIVER_DEBUG_LEVEL};
    // Reads the recorder afresh at each call, so the second level is visible after switching off.
    // Index it only after waitFor has confirmed that many events.
    auto levels = [&] { return linkEvents.payloads<EVT_ID_DRIVER_DEBUG_LEVEL>(); };
    post(EVT_ID_DEBUG_MODE_REQUEST);
    ASSERT_TRUE(linkEvents.waitFor(EVT_ID_DRIVER_DEBUG_LEVEL, 1, ts::kWaitLimit));
    EXPECT_TRUE(engine.debugMode);
    EXPECT_TRUE(log.contains("Debug mode will log USB messages to disk for later analysis.\n\nWould you like to "
                             "use Debug Mode? -> defaulting to YES because client is running as a service"));
    ASSERT_NE(engine.deviceUse.clientDriver.use().get(), nullptr);
    std::string stamp = engine.debugSessionStamp.utf8_string();
    // At least 16 characters, and digits only, as the next check requires.
    EXPECT_GT(stamp.size(), 15u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(levels()[0].level, 1);
    EXPECT_EQ(levels()[0].text, stamp);
    EXPECT_EQ(events.count(EVT_ID_DEBUG_MODE_NOTIFY), 0u);

    // Drops the question logged when switching on, so that the last check speaks only of switching
    // off.
    log.clear();
    post(EVT_ID_DEBUG_MODE_REQUEST);
    ASSERT_TRUE(linkEvents.waitFor(EVT_ID_DRIVER_DEBUG_LEVEL, 2));
    EXPECT_FALSE(engine.debugMode);
    EXPECT_EQ(levels()[1].level, 0);
    // Switching off repeats the stamp from switching on rather than making a new one, so both
    // levels name the same session.
    EXPECT_EQ(levels()[1].text, stamp);
    EXPECT_EQ(events.count(EVT_ID_DEBUG_MODE_NOTIFY), 1u);
    // Switching off asks nothing.
    EXPECT_FALSE(log.contains("Would you like to use Debug Mode?"));
}

TEST_F(DebugModeTest, NotSwitchedWithoutADriverLink)
{
    ASSERT_NO_FATAL_FAILURE(connect(1));
    engine.driverInstallation = nullptr; // the link cannot be opened
    post(EVT_ID_DEBUG_MODE_REQUEST);
    // A service says the failed load in its log only (no box to acknowledge).
    ASSERT_TRUE(ts::pumpUntil([&] { return log.contains("drivers could not be loaded"); }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(events.count(EVT_ID_MESSAGE_BOX), 0u);
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr);
    EXPECT_FALSE(engine.debugMode);
    // The refused switch leaves no half-made session behind: no mode, no stamp and no level sent.
    EXPECT_EQ(engine.debugSessionStamp, "");
    EXPECT_EQ(events.count(EVT_ID_DRIVER_DEBUG_LEVEL), 0u);
}

TEST_F(DebugModeTest, InstallServiceRequestRefusedWhileADeviceIsInUse)
{
    constexpr uint32_t kDevice = 7;
    ASSERT_NO_FATAL_FAILURE(connect(1));
    uint16_t connectionId = seen.loggedIn("SIM-DEBUG-0");
    // The device has to be announced on this connection before it can be requested by its address.
    ASSERT_TRUE(ts::pumpUntil([&] { return seen.announced(connectionId, kDevice); }, ts::kWaitLimit));
    postEvent<EVT_ID_USE_DEVICE>(appObject(), qualified(kDevice, connectionId));
    // The first use of a process installs the driver package: seconds under the sanitizers.
    ASSERT_TRUE(ts::pumpUntil([&] { return seen.bindResult(connectionId, kDevice) != nullptr; }, ts::kWaitLimit));
    StandInDriver standIn;
    ASSERT_TRUE(standIn.deviceReady(4)) << standIn.status();

    post(EVT_ID_INSTALL_SERVICE_REQUEST);
    auto boxes = events.payloads<EVT_ID_MESSAGE_BOX>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "You must stop using all USB devices before installing the client as a service");
    EXPECT_EQ(boxes[0].style, MessageBoxEvent::StyleError);
    EXPECT_FALSE(engine.installServiceAfterExit);
    EXPECT_EQ(events.count(EVT_ID_APP_EXIT_REQUEST), 0u);
}

} // namespace
