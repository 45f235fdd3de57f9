// One bound device end to end, with the simulated server and the stand-in
// driver each in a process of its own: the driver link's login, the bind
// answer reaching the driver with its local address and identifiers, the
// enumeration through the client, a USB request's context both ways, the
// unbind when the server connection drops, and the unbinds and the logout of
// a stop.

#include "tests/core/EndToEndFixture.h"

using namespace end_to_end;

namespace {

// The simulated server announces its two devices at these addresses. The journal checks below
// spell the first one out as "server-address=7" and "address=7 ", so a change here has to be made
// there too.
constexpr uint32_t kFirstDevice = 7;
constexpr uint32_t kSecondDevice = 8;
const std::string kSerial = "SIM-E2E";

// Each test starts with a logged-in connection, announced devices and a started driver link, but
// nothing bound. A test binds what it needs through bindReady.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub = std::make_unique<HubProcess>(std::vector<std::string>{
            "--serial", kSerial, "--devices", "2", "--journal", dir.file("server-journal.txt"), "--lifetime", "60"});
        port = hub->waitListening();
        ASSERT_NE(port, 0) << "the simulated server did not start";
        core.setManualHubs({port});
        core.makeManager();
        // The login arrives as an event, so the wait has to pump events. Id 0 stands for "not
        // logged in", which is why any other value ends the wait.
        ASSERT_TRUE(ts::pumpUntil([&] { return events.loggedIn(kSerial) != 0; }, testing_support::kWaitLimit))
            << "no login";
        connectionId = events.loggedIn(kSerial);
        ASSERT_TRUE(
            ts::pumpUntil([&] { return events.announced(connectionId, kSecondDevice); }, testing_support::kWaitLimit));
        ASSERT_TRUE(core.loadLink());
    }

    // The link stops while the connection manager still exists, and the server goes last. This
    // also runs after a failed SetUp: stopLink returns at once without a link, and resetting an
    // empty hub does nothing.
    void TearDown() override
    {
        core.stopLink();
        core.dropManager();
        hub.reset();
    }

    // Uses a device and waits until the stand-in has it enumerated.
    void bindReady(uint32_t address, int local)
    {
        core.use(connectionId, address);
        // bindResult returns the first answer recorded for this connection and address. Binding
        // the same device again in one test would find the old answer at once unless forgetBinds
        // is called before.
        ASSERT_TRUE(ts::pumpUntil([&] { return events.bindResult(connectionId, address) != nullptr; },
                                  testing_support::kWaitLimit));
        EXPECT_EQ(events.bindResult(connectionId, address)->resultCode, 0);
        ASSERT_TRUE(core.deviceReady(local)) << core.status();
    }

    // Declared first so that the directory outlives the server process, which keeps its journal
    // there.
    ts::TempDir dir;
    EngineEvents events; // before the engine's own handlers are bound
    EngineCore core;
    std::unique_ptr<HubProcess> hub;
    uint16_t port = 0;
    uint16_t connectionId = 0;
};

TEST_F(EndToEndTest, BoundDeviceIsEnumeratedThroughTheClient)
{
    EXPECT_EQ(core.link->getDriverVersion(), 2) << "the stand-in answers the login with version 2";
    // A failed ASSERT inside bindReady only leaves bindReady. The wrapper makes the test stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirstDevice, 4));

    std::string journal = core.journal();
    auto binds = linesWith(journal, ts::typeField("MSG_BIND_ACK"));
    ASSERT_EQ(binds.size(), 1u) << journal;
    // Both numberings meet in this line: address 4 is the device's local address at the driver, 7
    // its address at the server.
    EXPECT_NE(binds[0].find("address=4 length=65719 connection=" + std::to_string(connectionId) + " server-address=7"),
              std::string::npos)
        << binds[0];
    std::string device = core.deviceLine(4);
    EXPECT_NE(device.find("server-address=7"), std::string::npos) << device;
    EXPECT_NE(device.find("vid=1234 pid=5678"), std::string::npos) << device;
    EXPECT_NE(device.find("manufacturer=\"Tamsel\" product=\"Test Widget 1\" serial=\"SN-1000\""), std::string::npos)
        << device;
    EXPECT_TRUE(linesWith(journal, "unknown request context").empty()) << journal;
    EXPECT_EQ(core.link->devicesInUseCount(), 1);
}

// The stand-in's context names the transfer, its local address and the tag
// "vhci-req"; the server gets it with the server's device address, and the
// answers come back to the local address, matched by that context.
TEST_F(EndToEndTest, RequestContextTravelsToTheServerAndBack)
{
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirstDevice, 4));
    // Three transfers of 512 bytes on endpoint 0x81 (the high bit means towards the host) and two
    // of 1000 bytes on 0x02. That gives the 5 to wait for and the 2 * 1000 = 2000 bytes in the
    // server's "out" counter.
    ASSERT_TRUE(core.driver().ok("BULK 4 0x81 512 3"));
    ASSERT_TRUE(core.driver().ok("BULK 4 0x02 1000 2"));
    auto finished = core.driver().command("WAIT 5 5000");
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), "OK 5");
    std::string results = core.driver().text("RESULTS");
    EXPECT_EQ(linesWith(results, "status=0 actual=512").size(), 3u) << results;
    EXPECT_EQ(linesWith(results, "status=0 actual=1000").size(), 2u) << results;

    // "vhci-req" in hex, and local address 4 at context offset 4.
    auto requests = linesWith(readFile(dir.file("server-journal.txt")), "usb " + ts::typeField("MSG_BULK_INTERRUPT"));
    ASSERT_EQ(requests.size(), 5u);
    for (const std::string& r : requests) {
        EXPECT_NE(r.find("address=7 "), std::string::npos) << r;
        // The context is printed in hex, two digits a byte, so 40 digits are 20 bytes. Byte offset
        // 4 starts at digit 8, where local address 4 reads "04000000" with its lowest byte first;
        // the eight-byte tag starts at byte 12, digit 24, and fills the rest.
        auto context = r.substr(r.find("context=") + 8);
        ASSERT_EQ(context.size(), 40u) << r;
        EXPECT_EQ(context.substr(8, 8), "04000000") << r;
        EXPECT_EQ(context.substr(16, 8), "02000000") << "bulk kind: " << r;
        EXPECT_EQ(context.substr(24, 16), "766863692d726571") << r;
    }
    std::string journal = core.journal();
    auto answers = linesWith(journal, ts::typeField("MSG_BULK_INTERRUPT_ACK"));
    EXPECT_EQ(answers.size(), 5u) << journal;
    for (const std::string& a : answers)
        EXPECT_NE(a.find("address=4 "), std::string::npos) << a;
    EXPECT_TRUE(linesWith(journal, "unknown request context").empty()) << journal;
    auto counters = hub->stats();
    // A counter that is missing, or a failed "stats", reads as 0 here and fails the check.
    EXPECT_EQ(counters["bulk"], 5u);
    EXPECT_EQ(counters["out"], 2000u);
}

TEST_F(EndToEndTest, DroppedServerConnectionUnbindsItsDevice)
{
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirstDevice, 4));
    ASSERT_TRUE(core.driver().ok("JOURNAL CLEAR"));
    // The count only grows, so it is taken before the drop; a close counted earlier then cannot
    // end the wait.
    size_t closedBefore = events.closedCount();
    ASSERT_TRUE(hub->command("drop"));
    ASSERT_TRUE(ts::pumpUntil([&] { return events.closedCount() > closedBefore; }, testing_support::kWaitLimit));
    ASSERT_TRUE(core.deviceGone(4)) << core.status();
    auto unbinds = linesWith(core.journal(), ts::typeField("MSG_DEVICE_UNBIND"));
    ASSERT_EQ(unbinds.size(), 1u) << core.journal();
    EXPECT_NE(unbinds[0].find("address=4 length=33"), std::string::npos) << "header only: " << unbinds[0];
    EXPECT_TRUE(ts::pumpUntil([&] { return core.link->devicesInUseCount() == 0; }, testing_support::kWaitLimit));
}

TEST_F(EndToEndTest, StopUnbindsEveryDeviceThenLogsOut)
{
    ASSERT_NO_FATAL_FAILURE(bindReady(kFirstDevice, 4));
    ASSERT_NO_FATAL_FAILURE(bindReady(kSecondDevice, 5));
    EXPECT_EQ(core.link->devicesInUseCount(), 2);
    // Removes the login and bind messages, so that the journal holds just what the stop sends.
    ASSERT_TRUE(core.driver().ok("JOURNAL CLEAR"));

    ts::LogCapture logs;
    auto began = std::chrono::steady_clock::now();
    core.stopLink();
    auto took = std::chrono::steady_clock::now() - began;
    // The limit lies below the 3 s shutdown time-out that loadLink sets, so a stop that ran into
    // that time-out would fail here.
    EXPECT_LT(took, 2s) << "the stop waits for the logout answer, not for a time-out";

    std::string journal = core.journal();
    std::vector<std::string> messages;
    // linesWith matches anywhere in a line and would also return "read delivered: message of 33
    // bytes". Only lines that begin with the word are messages to the driver.
    for (const std::string& line : linesWith(journal, "message "))
        if (line.rfind("message ", 0) == 0)
            messages.push_back(line);
    ASSERT_EQ(messages.size(), 3u) << journal;
    // The two unbinds may come in either order, so their addresses are collected in a set; the
    // same device unbound twice would leave one entry.
    std::set<std::string> unbound;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(messages[i].find(ts::typeField("MSG_DEVICE_UNBIND")), std::string::npos) << messages[i];
        EXPECT_NE(messages[i].find("length=33"), std::string::npos) << messages[i];
        unbound.insert(messages[i].substr(messages[i].find("address=")));
    }
    EXPECT_EQ(unbound.size(), 2u) << "one unbind per device";
    EXPECT_NE(messages[2].find(ts::typeField("MSG_HUB_LOGOUT")), std::string::npos)
        << "the logout comes last: " << messages[2];
    EXPECT_FALSE(linesWith(journal, "read delivered: message of 33 bytes").empty())
        << "the logout answer was read: " << journal;
    EXPECT_TRUE(core.deviceGone(4));
    EXPECT_TRUE(core.deviceGone(5));
}

} // namespace
