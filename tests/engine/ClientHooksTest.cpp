// Client hooks and custom device events. The lookup order of the three key
// forms; a hook's run through the command processor (its arguments and
// exit status shown by marker files and the log) or, marked "$ELEVATE$",
// through the launcher (a recorder here) with a quoted program path kept
// whole; the hooks of a real bind and release in their order; custom events
// reaching the simulated hub as port-power requests and device commands, or
// becoming hook entries, and dropped for a serial that cannot name a key.

#include "tests/engine/HubSessionSupport.h"

#include "engine/ClientHookLookup.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "platform/ElevatedLauncher.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace hub_session;

// Checks client hooks on two levels. The lookup and run tests call into a lone test engine, while
// ClientHooksTest and the serial test drive a whole session and read what the simulated hub
// recorded. Hooks are plain configuration entries, so a test writes keys first, triggers the work
// and then compares files, log lines or launcher calls. Custom events are posted, not called, so a
// test has to pump or wait before it looks at their effect. This recorder keeps program and
// parameters as one list per call and reports success, so elevated hooks start no process.
class RecordingLauncher : public platform::ElevatedLauncher {
public:
    bool launch(const std::string& program, const std::vector<std::string>& parameters) override
    {
        std::vector<std::string> call{program};
        call.insert(call.end(), parameters.begin(), parameters.end());
        calls.push_back(call);
        return true;
    }
    std::vector<std::vector<std::string>> calls;
};

// The event id is a template parameter because the hook-entry event carries the same payload as
// the custom device event. Posting only queues the event; the caller must pump before checking.
template <int Id = EVT_ID_CUSTOM_DEVICE_EVENT>
void postCustomEvent(uint32_t address, uint16_t connectionId, const std::string& text)
{
    AddressConnIdStringPayload p;
    p.address = address;
    p.connectionId = connectionId;
    p.string = wxString::FromUTF8(text);
    postEvent<Id>(appObject(), p);
}

TEST(ClientHookLookup, FormsInTheirOrder)
{
    // Vendor id comes before product id, each as four lower-case hex digits with leading zeros
    // kept (0x046d gives "046d"). The "/AutoShare" keys differ: decimal, product first.
    const std::array<wxString, 3> keys = clientHookKeys("/Events/onClientBeforeBind", 0x046d, 0xc52b, 3, "S1");
    EXPECT_EQ(keys[0], "/Events/onClientBeforeBind.046d.c52b.3.S1");
    EXPECT_EQ(keys[1], "/Events/onClientBeforeBind.046d.c52b");
    EXPECT_EQ(keys[2], "/Events/onClientBeforeBind.S1");

    struct Case {
        std::vector<std::pair<int, const char*>> present; // form index, value
        int found;                                        // -1: none
    };
    // Index 0 is the most specific form. An entry that is present but empty still counts as found,
    // so {0, ""} wins over {1, "two"} instead of falling through to it.
    const Case cases[] = {
        {{}, -1},
        {{{1, "two"}}, 1},
        {{{0, "one"}, {1, "two"}}, 0},
        {{{0, ""}, {1, "two"}}, 0},
        {{{2, "three"}}, 2},
        {{{1, "two"}, {2, "three"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        ts::TestEngine engine;
        // With this key set, the case without entries fails if the lookup ever falls back to the
        // name without a suffix.
        engine.configWriteString("/Events/onClientBeforeBind", "the base key is never read");
        for (const auto& entry : c.present)
            engine.configWriteString(keys[entry.first], entry.second);
        ClientHook hook;
        ASSERT_EQ(findClientHook(engine, "/Events/onClientBeforeBind", 0x046d, 0xc52b, 3, "S1", &hook), c.found >= 0);
        if (c.found < 0)
            continue;
        EXPECT_EQ(hook.key, keys[c.found]);
        // The found number is a form index, not a position in the list: in {{2, "three"}} form 2
        // stands at position 0, so the matching entry has to be searched for.
        for (const auto& entry : c.present) {
            if (entry.first == c.found) {
                EXPECT_EQ(hook.command, entry.second);
            }
        }
    }
}

class ClientHookRunTest : public ::testing::Test {
protected:
    // Set before each test body, so that a line marked for elevation ends up in launcher.calls.
    void SetUp() override { engine.hooks.elevatedLauncher = &launcher; }
    std::string marker(const std::string& name) { return engine.folder().file(name); }

    ts::TestEngine engine;
    // Members are built in declaration order, so engine must stay above this one, whose
    // initializer takes it.
    BoundHandlers bound{engine};
    RecordingLauncher launcher;
};

TEST_F(ClientHookRunTest, CommandProcessorRunsTheLineAndItsStatusIsLogged)
{
    ts::LogCapture logs;
    const std::string out = marker("out");
    // printf reuses its format for each argument, so two arguments give "first|second word|";
    // splitting inside the quotes would give three pieces. The exit status of 3 shows that the
    // logged number comes from the command and is not a fixed 0.
    const std::string line = "printf '%s|' first \"second word\" > '" + out + "'; exit 3";
    engine.executeClientHook("/Events/onClientAfterBind.S1", wxString::FromUTF8(line));
    EXPECT_EQ(readFile(out), "first|second word|") << "waited for, arguments as the shell splits them";
    EXPECT_TRUE(logs.contains("Executed /Events/onClientAfterBind.S1 \"" + line + "\" returned 3"));
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(ClientHookRunTest, ElevatedHookReachesTheLauncherWithItsProgramWhole)
{
    struct Case {
        const char* value;
        std::vector<std::string> call;
        const char* logged;
    };
    // The mark is taken out wherever it stands and however often, then the outer spaces go and the
    // rest is split at spaces outside quotes: "tool $ELEVATE$--flag" becomes "tool" and "--flag".
    // The log shows the line before splitting, with its own quotes kept inside the log's pair.
    const Case cases[] = {
        {"$ELEVATE$\"/opt/my tools/run.sh\" report.txt",
         {"/opt/my tools/run.sh", "report.txt"},
         "\"\"/opt/my tools/run.sh\" report.txt\" returned 0"},
        {"  $ELEVATE$ /usr/bin/tool a b  ", {"/usr/bin/tool", "a", "b"}, "\"/usr/bin/tool a b\" returned 0"},
        {"tool $ELEVATE$--flag \"x y\"", {"tool", "--flag", "x y"}, "\"tool --flag \"x y\"\" returned 0"},
        {"$ELEVATE$tool$ELEVATE$", {"tool"}, "\"tool\" returned 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The launcher outlives each case, so without this the size check would count calls of
        // earlier cases too.
        launcher.calls.clear();
        ts::LogCapture logs;
        engine.executeClientHook("K", c.value);
        ASSERT_EQ(launcher.calls.size(), 1u);
        EXPECT_EQ(launcher.calls[0], c.call);
        EXPECT_TRUE(logs.contains(std::string("Executed K ") + c.logged));
    }
    launcher.calls.clear();
    ts::LogCapture logs;
    engine.executeClientHook("K", "$ELEVATE$ \"/opt/unclosed");
    EXPECT_TRUE(launcher.calls.empty()) << "an unclosed quote starts nothing";
    EXPECT_TRUE(logs.contains("unclosed quote"));
}

TEST_F(ClientHookRunTest, HookEntriesAreWrittenAndRemoved)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value; // null: no entry afterwards
    };
    // The cases share one engine and depend on their order: the fourth removes what the first
    // wrote. The text splits at the first "=", so "echo a=b" stays whole as a value. A name
    // starting with "/" is taken as a full path, any other goes under "/Events/".
    const Case cases[] = {
        {"onClientAfterBind.1234=echo a=b", "/Events/onClientAfterBind.1234", "echo a=b"},
        {"ONCLIENTBEFOREBIND.S1=run", "/Events/ONCLIENTBEFOREBIND.S1", "run"},
        {"/Other/Key=v", "/Other/Key", "v"},
        {"onClientAfterBind.1234=remove", "/Events/onClientAfterBind.1234", nullptr},
        {"no equals sign", "/Events/no equals sign", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Despite its name this event also writes entries. Address and connection are 0 because
        // the text alone decides what happens.
        postCustomEvent<EVT_ID_REMOVE_DEVICE_HOOK>(0, 0, c.text);
        // The handler writes or removes the entry as it runs.
        ASSERT_TRUE(ts::pumpPosted());
        wxString value;
        // The returned flag tells a missing entry from an empty one, which the value alone could
        // not.
        ASSERT_EQ(engine.configReadString(c.key, &value), c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The key paths in the tests below spell this serial out, so a change here must be made there too.
const std::string kHookSerial = "SIM-HOOK";

class ClientHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session.engine.hooks.elevatedLauncher = &launcher;
        ASSERT_TRUE(session.start({{kHookSerial, "HookHub", 2}}));
    }
    void custom(const std::string& text, uint32_t address = HubSession::kFirst)
    {
        postCustomEvent(address, session.connection(), text);
    }
    // The total counts requests of that kind since the hub started, not new ones, so a later wait
    // in the same test must add the earlier ones. False means the time limit passed.
    bool waitRequests(const std::string& kind, size_t total)
    {
        return ts::pumpUntil([&] { return session.hub().requests(kind).size() >= total; }, ts::kWaitLimit);
    }

    HubSession session;
    RecordingLauncher launcher;
};

TEST_F(ClientHooksTest, HooksOfARealBindAndReleaseRunInTheirOrder)
{
    const std::string log = session.engine.folder().file("hooks.log");
    auto hook = [&](const char* moment) {
        // Each hook appends to the same file, so the order of its lines is the order in which the
        // hooks ran.
        return wxString::FromUTF8("echo " + std::string(moment) + " >> '" + log + "'");
    };
    session.engine.configWriteString("/Events/onClientBeforeBind.1234.5678.7.SIM-HOOK", hook("before-bind"));
    session.engine.configWriteString("/Events/onClientAfterBind.1234.5678", hook("after-bind"));
    session.engine.configWriteString("/Events/onClientBeforeUnbind.SIM-HOOK", hook("before-unbind"));
    session.engine.configWriteString("/Events/onClientAfterUnbind.SIM-HOOK", hook("after-unbind"));
    // This competes with the vendor and product form written for the same moment, which comes
    // earlier in the lookup. Its text must therefore never show up in the log file.
    session.engine.configWriteString("/Events/onClientAfterBind.SIM-HOOK", hook("not-this-form"));
    // Lets the use request go on to a real bind instead of being held after it is recorded.
    session.useHold.holding = false;
    session.post<EVT_ID_USE_DEVICE>(7);
    ASSERT_TRUE(
        ts::pumpUntil([&] { return session.seen.bindResult(session.connection(), 7) != nullptr; }, ts::kWaitLimit));
    EXPECT_EQ(session.seen.bindResult(session.connection(), 7)->resultCode, 0);
    ASSERT_TRUE(session.standIn.deviceReady(4)) << session.standIn.status();
    EXPECT_EQ(readFile(log), "before-bind\nafter-bind\n");

    // The release runs only for a device in use here.
    ASSERT_TRUE(session.announce(7, 3, "mine"));
    session.post<EVT_ID_STOP_USING_DEVICE>(7);
    ASSERT_TRUE(session.events.waitFor(EVT_ID_UNBIND_ACK, 1));
    const std::string all = "before-bind\nafter-bind\nbefore-unbind\nafter-unbind\n";
    // The server's answer can arrive before the last hook has written its line, so the file is
    // polled. The result is ignored on purpose: after a timeout the next check prints what the
    // file really holds.
    ts::pumpUntil([&] { return readFile(log) == all; }, ts::kWaitLimit);
    EXPECT_EQ(readFile(log), all);
}

TEST_F(ClientHooksTest, PortPowerEventsReachTheServer)
{
    // Both the word and its value are matched without regard to letter case, and the hub must see
    // the three requests in the order they were posted.
    custom("port=on");
    custom("PORT=OFF");
    custom("Port=On");
    ASSERT_TRUE(waitRequests("power", 3));
    std::vector<std::string> power = session.hub().requests("power");
    EXPECT_NE(power[0].find("power address=7 on=1"), std::string::npos) << power[0];
    EXPECT_NE(power[1].find("power address=7 on=0"), std::string::npos) << power[1];
    EXPECT_NE(power[2].find("power address=7 on=1"), std::string::npos) << power[2];

    // With a trailing space it is no power text: a device command.
    custom("port=on ");
    ASSERT_TRUE(waitRequests("command", 1));
    // Two spaces before "ms=" are intended: one is the trailing space of the command, kept as
    // sent, the other separates the fields.
    EXPECT_NE(session.hub().requests("command")[0].find("text=port=on  ms="), std::string::npos);
    EXPECT_EQ(session.hub().requests("power").size(), 3u);
}

TEST_F(ClientHooksTest, PowerCycleSendsOffThenOnOneSecondLater)
{
    // Taken before the post, so that any delay in handling lengthens the measured wait and cannot
    // make it look too short.
    const EventRecorder::Clock::time_point posted = EventRecorder::Clock::now();
    custom("Power_Cycle_Port", 8);
    ASSERT_TRUE(waitRequests("power", 2));
    std::vector<std::string> power = session.hub().requests("power");
    EXPECT_NE(power[0].find("power address=8 on=0"), std::string::npos) << power[0];
    EXPECT_NE(power[1].find("power address=8 on=1"), std::string::npos) << power[1];
    // The second is not passed on before a second from the test's own post
    // (a load that holds back the first request cannot shorten this); its
    // arrival follows the first's by the second and what a loaded machine
    // adds to a timer (seconds, not another cycle), on the hub's clock.
    EventRecorder::Clock::time_point on;
    ASSERT_TRUE(session.events.when(EVT_ID_PORT_POWER_REQUEST, 1, &on));
    // The bound lies 100 ms under the full second as slack for timer and clock.
    EXPECT_GE(on - posted, 900ms);
    const long long apart = requestTime(power[1]) - requestTime(power[0]);
    EXPECT_LE(apart, 5000);
}

TEST_F(ClientHooksTest, DeviceCommandsAndHookEntriesGetTheirMarks)
{
    // In a device command only the vendor and product marks are replaced; the address and serial
    // marks reach the hub as typed. Device 8 has product id 5679, which shows that the ids come
    // from the addressed device and not from the first one.
    custom("reset $VENDOR_ID$:$PRODUCT_ID$ at $ADDRESS$ of $SERVER_SERIAL$", 8);
    ASSERT_TRUE(waitRequests("command", 1));
    EXPECT_NE(session.hub().requests("command")[0].find(" text=reset 1234:5679 at $ADDRESS$ of $SERVER_SERIAL$ ms="),
              std::string::npos)
        << readFile(session.hub().requestsFile);

    // A hook entry gets all four marks replaced, in the key as well as in the command: for device
    // 7 "echo $ADDRESS$" is stored as "echo 7".
    custom("onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=echo $ADDRESS$");
    const wxString entry = "/Events/onClientAfterBind.1234.5678.7.SIM-HOOK";
    ts::pumpUntil([&] { return session.engine.configReadString(entry, "") == "echo 7"; }, ts::kWaitLimit);
    EXPECT_EQ(session.engine.configReadString(entry, ""), "echo 7");

    session.engine.configWriteString("/Events/onclientafterbind.1234", "echo x");
    // Neither the lower-case hook name nor the upper-case "REMOVE" keeps this from being taken as
    // a removal.
    custom("onclientafterbind.$VENDOR_ID$=REMOVE");
    ts::pumpUntil([&] { return !session.engine.configReadString("/Events/onclientafterbind.1234", nullptr); },
                  ts::kWaitLimit);
    EXPECT_FALSE(session.engine.configReadString("/Events/onclientafterbind.1234", nullptr));

    // A device or connection the table does not hold: nothing at all.
    session.events.clear();
    // One lookup fails at a time: first an unknown address on a live connection, then a known
    // address on connection 999.
    custom("port=on", 99);
    postCustomEvent(7, 999, "port=on");
    // A power request would be posted while the custom event is handled.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_PORT_POWER_REQUEST), 0u);
}

TEST(ClientHooksServerSerial, SerialThatCannotNameAKeyDropsTheHookEntry)
{
    HubSession session;
    ASSERT_TRUE(session.start({{"a;b", "OddHub", 1}}));
    ts::LogCapture logs;
    postCustomEvent(7, session.connection(), "onClientAfterBind.$SERVER_SERIAL$=echo hi");
    // An entry would be posted while the custom event is handled.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_REMOVE_DEVICE_HOOK), 0u);
    EXPECT_TRUE(
        logs.contains("Custom event for device 7 on connection " + std::to_string(session.connection()) + " dropped"));
    // The whole configuration text is searched, not one key, because an entry with a broken name
    // could land under some other path.
    EXPECT_EQ(session.engine.configText().find("onClientAfterBind"), std::string::npos);
    // Without the mark the serial plays no part.
    postCustomEvent(7, session.connection(), "onClientAfterBind.$VENDOR_ID$=echo hi");
    ts::pumpUntil([&] { return session.engine.configReadString("/Events/onClientAfterBind.1234", "") == "echo hi"; },
                  ts::kWaitLimit);
    EXPECT_EQ(session.engine.configReadString("/Events/onClientAfterBind.1234", ""), "echo hi");
}

} // namespace
