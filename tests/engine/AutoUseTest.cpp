// Automatic use against simulated hubs over TCP: a free device that a rule
// covers is used when its hub announces it, at once or after the configured
// delay; a device another client took is used three seconds after it is
// free again; a device in use elsewhere is recorded but not used; stopping
// a device switches its rules off, "/AutoShare/All" included; the hub
// toggle by name reaches the first server of that name only; clearing
// removes the whole group; a hub whose identity cannot name keys gets none
// read or written.

#include "tests/engine/HubSessionSupport.h"

#include "payloads/ClearAutoUsePayload.h"
#include "payloads/ToggleAutoUsePayload.h"

namespace {

using namespace hub_session;

const std::string kAutoSerial = "SIM-AUTO";

class AutoUseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.start({{kAutoSerial, "AutoHub", 2}})) << "the hub did not come up"; }

    KeyRecordingEngine& engine() { return session.engine; }
    EventRecorder& events() { return session.events; }

    size_t usesOf(uint32_t address)
    {
        size_t n = 0;
        for (const QualifiedAddressPayload& p : events().payloads<EVT_ID_USE_DEVICE>())
            n += p.address == address && p.connectionId == session.connection();
        return n;
    }

    HubSession session;
};

// Product id before vendor id, in decimal.
TEST_F(AutoUseTest, EachRuleCoversTheDeviceWhenItIsAnnouncedFree)
{
    struct Case {
        const char* key;
        const char* value;
        bool used;
    };
    const Case cases[] = {
        {"/AutoShare/SIM-AUTO.22136.4660.7", "1", true},
        {"/AutoShare/SIM-AUTO.22136.4660", "1", true},
        {"/AutoShare/SIM-AUTO.7", "1", true},
        {"/AutoShare/SIM-AUTO", "1", true},
        {"/AutoShare/All", "1", true},
        {"/AutoShare/All", "yes", false},
        {"/AutoShare/SIM-AUTO.8", "1", false},
        {"/AutoShare/SIM-AUTO.4660.22136.7", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        engine().configDeleteGroupAndFlush("/AutoShare");
        engine().configWriteString(c.key, c.value);
        events().clear();
        ASSERT_TRUE(session.announce(7, 1));
        // Without a delay the use is posted while the announcement is handled.
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(usesOf(7), c.used ? 1u : 0u);
    }
}

TEST_F(AutoUseTest, UsedAtOnceOrAfterTheConfiguredDelay)
{
    engine().configWriteString("/AutoShare/All", "1");
    struct Case {
        const char* delay;
        int seconds;
    };
    const Case cases[] = {{"0", 0}, {"abc", 0}, {"-2", 0}, {"5", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        engine().configWriteString(cfg::AutoUseDelaySec.path, c.delay);
        events().clear();
        ASSERT_TRUE(session.announce(7, 1));
        if (c.seconds == 0) {
            // No delay: the use is posted while the announcement is handled.
            ASSERT_TRUE(ts::pumpPosted());
            EXPECT_EQ(usesOf(7), 1u);
            continue;
        }
        EventRecorder::Clock::time_point announced;
        ASSERT_TRUE(events().when(EVT_ID_DEVICE_EVENT, 0, &announced));
        ASSERT_TRUE(events().waitFor(EVT_ID_USE_DEVICE, 1, ts::kWaitLimit));
        EventRecorder::Clock::time_point used;
        ASSERT_TRUE(events().when(EVT_ID_USE_DEVICE, 0, &used));
        // The delay starts with the announcement's handling and ends with
        // the use's delivery: never early, and late only by what a loaded
        // machine adds (well short of a second delay).
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(used - announced);
        EXPECT_GE(waited, std::chrono::milliseconds(c.seconds * 1000 - 500));
        EXPECT_LT(waited, std::chrono::milliseconds(c.seconds * 2000));
        EXPECT_EQ(usesOf(7), 1u);
    }
}

TEST_F(AutoUseTest, KickedOffDeviceIsUsedThreeSecondsAfterItIsFreeThenAtOnce)
{
    engine().configWriteString("/AutoShare/SIM-AUTO.7", "1");
    ASSERT_TRUE(session.announce(7, 3, "mine"));
    ASSERT_TRUE(session.hub().command("kick 7"));
    ASSERT_TRUE(events().waitFor(EVT_ID_UNBIND_ACK, 1));
    ASSERT_EQ(engine().deviceUse.kickedOffDevices.size(), 1u);
    ASSERT_TRUE(session.announce(7, 3, "other"));
    events().clear();

    ASSERT_TRUE(session.announce(7, 1));
    EventRecorder::Clock::time_point freed;
    ASSERT_TRUE(events().when(EVT_ID_DEVICE_EVENT, 0, &freed));
    ASSERT_TRUE(events().waitFor(EVT_ID_USE_DEVICE, 1, ts::kWaitLimit));
    EventRecorder::Clock::time_point used;
    ASSERT_TRUE(events().when(EVT_ID_USE_DEVICE, 0, &used));
    EXPECT_GE(used - freed, 2500ms);
    EXPECT_TRUE(engine().deviceUse.kickedOffDevices.empty());

    events().clear();
    ASSERT_TRUE(session.announce(7, 1));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(usesOf(7), 1u) << "the next free announcement uses it at once";
}

TEST_F(AutoUseTest, DeviceInUseElsewhereIsRecordedButNotUsed)
{
    engine().configWriteString("/AutoShare/All", "1");
    ASSERT_TRUE(session.announce(8, 3, "other"));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(usesOf(8), 0u);
    ConnectionStateTable::Hold table = engine().connectionStates.hold();
    const DeviceEvent* device = table.findDevice(session.connection(), 8);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->state, 3);
}

TEST_F(AutoUseTest, StoppingADeviceSwitchesItsRulesOffAllIncluded)
{
    const char* const on[] = {"/AutoShare/All", "/AutoShare/SIM-AUTO", "/AutoShare/SIM-AUTO.7",
                              "/AutoShare/SIM-AUTO.22136.4660"};
    for (const char* key : on)
        engine().configWriteString(key, "1");
    engine().configWriteString("/AutoShare/SIM-AUTO.8", "1");
    ASSERT_TRUE(session.announce(7, 3, "mine"));
    session.post<EVT_ID_STOP_USING_DEVICE>(7);
    ASSERT_TRUE(events().waitFor(EVT_ID_STOP_USING_DEVICE_REQUEST, 1));
    for (const char* key : on)
        EXPECT_EQ(engine().configReadString(key, ""), "0") << key;
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.8", ""), "1") << "another port's rule stays";
    EXPECT_FALSE(engine().configReadString("/AutoShare/SIM-AUTO.22136.4660.7", nullptr))
        << "a missing rule is not written";
    ASSERT_TRUE(events().waitFor(EVT_ID_UNBIND_ACK, 1)) << "the server answered the release";
}

TEST_F(AutoUseTest, ToggleByAddressFlipsOneDeviceRuleAndClearsTheOthers)
{
    engine().configWriteString("/AutoShare/SIM-AUTO.7", "1");
    session.post<EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS>(7);
    ASSERT_TRUE(events().waitFor(EVT_ID_USE_DEVICE, 1));
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.22136.4660", ""), "1");
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.7", ""), "0");
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.22136.4660.7", ""), "0");

    events().clear();
    session.post<EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS>(7);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.22136.4660", ""), "0");
    EXPECT_EQ(usesOf(7), 0u) << "switched off: no use";

    // A device in use gets its rule but is not used now.
    ASSERT_TRUE(session.announce(8, 3, "other"));
    events().clear();
    session.post<EVT_ID_AUTO_USE_PORT_BY_ADDRESS>(8);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(engine().configReadString("/AutoShare/SIM-AUTO.8", ""), "1");
    EXPECT_EQ(usesOf(8), 0u);
    // An address the table does not hold changes nothing.
    session.post<EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS>(99);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_TRUE(engine().keysWith(".99").empty());
}

TEST_F(AutoUseTest, ToggleValues)
{
    struct Case {
        const char* before; // null: missing
        const char* after;
    };
    const Case cases[] = {{nullptr, "1"}, {"1", "0"}, {"0", "1"}, {"yes", "1"}, {"", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(missing)");
        engine().configDeleteGroupAndFlush("/AutoShare");
        if (c.before)
            engine().configWriteString("/AutoShare/All", c.before);
        EXPECT_EQ(engine().autoUse.toggleValue("/AutoShare/All"), c.after);
        EXPECT_EQ(engine().configReadString("/AutoShare/All", ""), c.after);
    }
}

TEST_F(AutoUseTest, ClearAllRemovesTheWholeGroup)
{
    engine().configWriteString("/AutoShare/All", "1");
    engine().configWriteString("/AutoShare/SIM-AUTO.7", "1");
    engine().configWriteString("/AutoShare/NOT-CONNECTED", "1");
    engine().configWriteString(cfg::AutoUseDelaySec.path, "3");
    ClearAutoUsePayload other;
    other.scope = "SIM-AUTO";
    postEvent<EVT_ID_CLEAR_AUTO_USE>(appObject(), other);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(engine().configReadString("/AutoShare/NOT-CONNECTED", ""), "1") << "only \"*\" clears";
    ClearAutoUsePayload all;
    all.scope = "*";
    postEvent<EVT_ID_CLEAR_AUTO_USE>(appObject(), all);
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(engine().configText().find("AutoShare"), std::string::npos) << engine().configText();
    EXPECT_EQ(engine().configReadString(cfg::AutoUseDelaySec.path, ""), "3");
}

TEST_F(AutoUseTest, ToggleAllUsesEveryFreeDevice)
{
    ASSERT_TRUE(session.announce(8, 3, "other"));
    postEvent<EVT_ID_TOGGLE_AUTO_USE_ALL>(appObject());
    ASSERT_TRUE(events().waitFor(EVT_ID_USE_DEVICE, 1));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(usesOf(7), 1u);
    EXPECT_EQ(usesOf(8), 0u);
    EXPECT_EQ(engine().configReadString("/AutoShare/All", ""), "1");
}

// Two servers named alike: the name picks the first in the table's order,
// and only the connections of that server have their devices used.
TEST(AutoUseHubByName, TogglesTheFirstServerOfTheNameOnly)
{
    HubSession session;
    ASSERT_TRUE(session.start({{"TWIN-A", "Twin", 1}, {"TWIN-B", "Twin", 1}}));
    uint16_t first = 0;
    std::string firstSerial;
    {
        ConnectionStateTable::Hold table = session.engine.connectionStates.hold();
        for (auto& entry : table.states()) {
            first = entry.first;
            firstSerial = entry.second->connectionEvent->serverSerial.utf8_string();
            break;
        }
    }
    const std::string secondSerial = firstSerial == "TWIN-A" ? "TWIN-B" : "TWIN-A";
    postEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(appObject(), "Twin");
    ASSERT_TRUE(session.events.waitFor(EVT_ID_USE_DEVICE, 1));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_TOGGLE_AUTO_USE_HUB), 1u);
    EXPECT_EQ(session.engine.configReadString(wxString::FromUTF8("/AutoShare/" + firstSerial), ""), "1");
    EXPECT_FALSE(session.engine.configReadString(wxString::FromUTF8("/AutoShare/" + secondSerial), nullptr));
    auto uses = session.events.payloads<EVT_ID_USE_DEVICE>();
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].connectionId, first);

    session.events.clear();
    postEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(appObject(), "twin");
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_TOGGLE_AUTO_USE_HUB), 0u) << "names compare exactly";
}

// Spaces and ":" keep a key's meaning: a server whose identity holds them
// gets its keys, and no error is logged for it.
TEST(AutoUseServerIdentity, SpacesAndColonsNameKeys)
{
    HubSession session;
    ts::LogCapture logs;
    ASSERT_TRUE(session.start({{"Office Hub:1", "Office Hub", 1}}));
    postEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(appObject(), "Office Hub");
    ASSERT_TRUE(session.events.waitFor(EVT_ID_USE_DEVICE, 1));
    EXPECT_EQ(session.engine.configReadString("/AutoShare/Office Hub:1", ""), "1");
    EXPECT_FALSE(logs.contains("cannot name configuration keys"));
}

// The serial lands in key paths: one that could leave the group or split
// an entry from its value gets no key read or written, whatever arrives.
TEST(AutoUseServerIdentity, UnsafeSerialGetsNoKeyReadOrWritten)
{
    for (const std::string serial : {"a/../b", "a=b"}) {
        SCOPED_TRACE(serial);
        HubSession session;
        ts::LogCapture logs;
        // Where such keys would land.
        session.engine.configWriteString("/AutoShare/b", "1");
        session.engine.configWriteString(wxString::FromUTF8("/AutoShare/" + serial), "1");
        ASSERT_TRUE(session.start({{serial, "Odd", 1}}));
        const uint16_t id = session.connection();
        session.engine.forgetKeys();
        ASSERT_TRUE(session.announce(7, 1));
        session.post<EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS>(7);
        session.post<EVT_ID_AUTO_USE_PORT_BY_ADDRESS>(7);
        postEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(appObject(), "Odd");
        // Through to a real bind: its hooks are not looked up either.
        session.useHold.holding = false;
        session.post<EVT_ID_USE_DEVICE>(7);
        ASSERT_TRUE(ts::pumpUntil([&] { return session.seen.bindResult(id, 7) != nullptr; }, ts::kWaitLimit));
        // The keys in question are read by the handlers of the posted events
        // and of the bind's answer, all run by now.
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(session.engine.keysWith("/AutoShare/").size(), session.engine.keysWith("/AutoShare/All").size());
        EXPECT_TRUE(session.engine.keysWith("/Events/").empty());
        size_t used = 0;
        for (const QualifiedAddressPayload& p : session.events.payloads<EVT_ID_USE_DEVICE>())
            used += p.connectionId == id;
        EXPECT_EQ(used, 1u) << "only the test's own use request";
        EXPECT_TRUE(logs.contains("cannot name configuration keys"));
    }
}

} // namespace
