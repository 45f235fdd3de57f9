// Starting and stopping the driver link over the stand-in driver: the
// install or upgrade decision, opening the channel, the login and its
// version check, stop's unbinds and logout, and the bounded waits.

#include "tests/core/WindowsClientDriverFixture.h"

#include "payloads/MessageBoxEvent.h"
#include "payloads/SetDebugLevelPayload.h"

using namespace driver_test;
using platform::DeviceCall;

namespace {
// Both values count 100-nanosecond ticks, the unit of a Windows FILETIME, whose zero is the start
// of 1601: a day is 86400 * 10,000,000 ticks. The date falls exactly on midnight, so adding or
// taking off kDay gives the neighbouring dates.
constexpr uint64_t kUsb2Date = 131512032000000000ull; // 09/30/2017 of the embedded qxhcd.inf
constexpr uint64_t kDay = 864000000000ull;
// Packs four 16-bit fields as 21.40.45.last, highest field first, so that comparing two packed
// numbers compares the versions field by field. The last field must stay below 65536 or it would
// run into the 45.
uint64_t usb2Version(unsigned last)
{
    return (21ull << 48) | (40ull << 32) | (45ull << 16) | last;
}

class WindowsClientDriverTest : public WindowsClientDriverFixture { };

TEST_F(WindowsClientDriverTest, FirstStartInstallsTheDriverAndLogsInWithVersionTwo)
{
    ASSERT_TRUE(startLink());
    EXPECT_TRUE(logs.contains("No drivers found, they will be installed"));
    EXPECT_NE(response().find("The Tamsel USB Share Client drivers will be installed."), std::string::npos);
    EXPECT_TRUE(logs.contains("Connected to the Tamsel USB Share Client Driver (Version 2)"));
    EXPECT_EQ(link->getDriverVersion(), 2);
    // A message of 33 bytes is a bare header: the login carries no payload.
    EXPECT_NE(driverJournal().find("type=3 address=0 length=33 login answered with version 2"), std::string::npos);

    // The next start finds the same driver installed and installs nothing.
    clearResponse();
    // Without this the first start's lines would still be in the log, and the check below that
    // nothing is installed would fail.
    logs.clear();
    ASSERT_TRUE(startLink());
    EXPECT_TRUE(logs.contains("Drivers are up-to-date"));
    EXPECT_FALSE(logs.contains("will be installed"));
    EXPECT_EQ(response(), "");
}

TEST_F(WindowsClientDriverTest, InstallDecisionFollowsTheNewestInstalledDriver)
{
    application.useUsb3Driver = false;
    // The probe identifier has to belong to the same driver choice as the flag above, or the start
    // would look at a different device from the one the rows set up.
    const char* probe = WindowsClientDriver::guidsFor(false).probe;
    // Every work folder fails, so that each start ends right after its decision.
    faults.add({DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied, 0, 0, -1});
    struct Case {
        const char* what;
        bool registered;
        std::vector<platform::InstalledDriver> drivers;
        const char* line;
        const char* notice; // null: nothing installed
    };
    // The date decides first and the version only settles equal dates: a day older loses even with
    // 999, a day later wins even with 1. In the last row the newest driver stands in the middle,
    // and the first entry alone (936) would ask for an upgrade, so the whole list has to be looked
    // at.
    const Case cases[] = {
        {"no device", false, {}, "No drivers found, they will be installed", "will be installed"},
        {"empty driver list", true, {}, "corrupted (don't have date data)", "will be installed"},
        {"date 0", true, {{0, usb2Version(999), "qxhcd.inf"}}, "corrupted (don't have date data)", "will be installed"},
        {"older date",
         true,
         {{kUsb2Date - kDay, usb2Version(999), "qxhcd.inf"}},
         "Drivers are old, they will be upgraded",
         "will be upgraded"},
        {"equal date, lower version",
         true,
         {{kUsb2Date, usb2Version(936), "qxhcd.inf"}},
         "Drivers are old",
         "will be upgraded"},
        {"equal date, higher version",
         true,
         {{kUsb2Date, usb2Version(938), "qxhcd.inf"}},
         "Drivers are up-to-date",
         nullptr},
        {"equal date and version",
         true,
         {{kUsb2Date, usb2Version(937), "qxhcd.inf"}},
         "Drivers are up-to-date",
         nullptr},
        {"later date, lower version",
         true,
         {{kUsb2Date + kDay, usb2Version(1), "qxhcd.inf"}},
         "Drivers are up-to-date",
         nullptr},
        {"newest of several",
         true,
         {{kUsb2Date, usb2Version(936), "qxhcd.inf"},
          {kUsb2Date + kDay, 0, "qxhcd.inf"},
          {kUsb2Date, usb2Version(940), "qxhcd.inf"}},
         "Drivers are up-to-date",
         nullptr},
    };
    for (const auto& c : cases) {
        // The rows share one probe device, so it is removed first; otherwise a driver from an
        // earlier row could decide a later one.
        platform::DeviceRegistry::removeDevice(probe);
        if (c.registered)
            platform::DeviceRegistry::registerDevice(probe);
        for (const auto& driver : c.drivers)
            platform::DeviceRegistry::addDriver(probe, driver);
        clearResponse();
        logs.clear();
        // Every row fails, but at different places: rows with a notice stop at the work folder,
        // the others get past the decision and stop at opening the hub.
        EXPECT_FALSE(startLink()) << c.what;
        EXPECT_TRUE(logs.contains(c.line)) << c.what;
        if (c.notice) {
            EXPECT_NE(response().find(c.notice), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(response(), "") << c.what;
            EXPECT_TRUE(logs.contains("Hub failed to open error")) << c.what;
        }
    }
}

TEST_F(WindowsClientDriverTest, ProbeFailuresFailTheStart)
{
    const struct {
        DeviceCall call;
        // True where the failure counts as finding no driver, false where it ends the start with
        // an error.
        bool installs;
    } cases[] = {
        {DeviceCall::ClassOpen, false},
        {DeviceCall::ClassRelease, false},
        {DeviceCall::DriverListBuild, true}, // no list could be walked: treated as no driver
    };
    for (const auto& c : cases) {
        // A row that fails while probing never reaches the work folder, so its second fault is
        // still waiting and has to be dropped before the next row.
        platform::clearDeviceFaults();
        faults.add({c.call, 0, platform::winerr::AccessDenied});
        faults.add({DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied});
        logs.clear();
        EXPECT_FALSE(startLink());
        EXPECT_EQ(logs.contains("Error enumerating drivers, Access is denied. (0x00000005)"), !c.installs);
        EXPECT_EQ(logs.contains("No drivers found, they will be installed"), c.installs);
    }
}

TEST_F(WindowsClientDriverTest, MissingInterfaceRunsTheEnumeratorOnceThenOpens)
{
    ASSERT_TRUE(startLink());
    stopLink();
    ASSERT_TRUE(platform::stopStandInDriver(true));
    logs.clear();
    ASSERT_TRUE(startLink());
    EXPECT_TRUE(logs.contains("Drivers are up-to-date"));
    // One failure means that the first look found no interface and the look after the enumerator
    // did.
    EXPECT_EQ(logs.count("SetupDiEnumDeviceInterfaces failed"), 1u);
    EXPECT_EQ(link->getDriverVersion(), 2);
}

TEST_F(WindowsClientDriverTest, InterfaceStillMissingAfterTheEnumeratorFailsTheStart)
{
    ASSERT_TRUE(startLink());
    stopLink();
    ASSERT_TRUE(platform::stopStandInDriver(true));
    wxString box;
    // The box arrives as a thread event, so it is only seen while events are pumped. The handler
    // is a named object because wxWidgets finds a functor to unbind by the address of the one that
    // was bound.
    auto catchBox = [&box](wxThreadEvent& event) {
        MessageBoxEvent shown;
        if (readEvent<EVT_ID_MESSAGE_BOX>(event, shown))
            box = shown.text;
    };
    appObject()->Bind(wxEVT_THREAD, catchBox, EVT_ID_MESSAGE_BOX);
    faults.add({DeviceCall::ProgramStart, platform::ProgramEnumerator, 0});
    logs.clear();
    EXPECT_FALSE(startLink());
    testing_support::pumpUntil([&] { return !box.empty(); }, testing_support::kWaitLimit);
    appObject()->Unbind(wxEVT_THREAD, catchBox, EVT_ID_MESSAGE_BOX);
    EXPECT_TRUE(box.StartsWith("Running enumerator (1) failed, error 0x"));
    // One failed look before the enumerator and one after it; there is no third try.
    EXPECT_EQ(logs.count("SetupDiEnumDeviceInterfaces failed"), 2u);
    EXPECT_TRUE(logs.contains("Hub failed to open error, No more data is available. (0x00000103)"));
}

TEST_F(WindowsClientDriverTest, OtherDriverVersionsAreRefused)
{
    ASSERT_TRUE(startLink());
    // One version below and one above the supported 2, so that neither a minimum nor a maximum
    // check would pass.
    for (int version : {1, 3}) {
        ASSERT_TRUE(driverControl().ok("SET login-version " + std::to_string(version)));
        logs.clear();
        EXPECT_FALSE(startLink());
        EXPECT_TRUE(logs.contains("Driver <-> Client mismatch. Installed driver is version " + std::to_string(version) +
                                  ", this client supports version 2 only."));
        EXPECT_NE(driverJournal().find("logout answered"), std::string::npos) << "the link was shut down";
    }
}

TEST_F(WindowsClientDriverTest, UnansweredLoginFailsTheStartWithinItsBound)
{
    ASSERT_TRUE(startLink());
    ASSERT_TRUE(driverControl().ok("SET login-answer 0"));
    newLink().setLoginTimeout(std::chrono::milliseconds(300));
    logs.clear();
    auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->start());
    // The bound is far above the 300 ms timeout to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_TRUE(logs.contains("The driver did not answer the login within 300 ms"));

    // A channel that fails first ends the wait at once.
    ASSERT_TRUE(driverControl().ok("SET login-answer 1"));
    faults.add({DeviceCall::ControlIssue, kRead, platform::winerr::GenFailure});
    // The timeout is longer than the 5 seconds allowed below, so a start that simply waited it out
    // would fail the test.
    newLink().setLoginTimeout(std::chrono::seconds(20));
    begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->start());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_TRUE(logs.contains("The driver channel failed before the driver answered the login"));
}

TEST_F(WindowsClientDriverTest, SetAddressInstanceIdIsSentRightAfterTheLogin)
{
    // Set before the start, because the command is expected without anything else asking for it.
    application.configWriteBool(cfg::SetAddressInstanceId.path, true);
    ASSERT_TRUE(startLink());
    EXPECT_TRUE(driverShows("last-command \"SET ADDRESS_INSTANCEID\""));
}

// Any text is passed on to the driver, but only the exact upper-case command also sets the
// configuration value that makes a later start send it by itself.
TEST_F(WindowsClientDriverTest, TextCommandsAndDebugLevelReachTheDriver)
{
    ASSERT_TRUE(startLink());
    postEvent<EVT_ID_DRIVER_TEXT_COMMAND>(appObject(), "set address_instanceid");
    EXPECT_TRUE(driverShows("last-command \"set address_instanceid\""));
    EXPECT_FALSE(application.read(cfg::SetAddressInstanceId)) << "only the exact text is remembered";
    postEvent<EVT_ID_DRIVER_TEXT_COMMAND>(appObject(), "SET ADDRESS_INSTANCEID");
    EXPECT_TRUE(driverShows("last-command \"SET ADDRESS_INSTANCEID\""));
    EXPECT_TRUE(application.read(cfg::SetAddressInstanceId));

    SetDebugLevelPayload level;
    level.level = 1;
    level.text = "run-42";
    postEvent<EVT_ID_DRIVER_DEBUG_LEVEL>(appObject(), level);
    EXPECT_TRUE(driverShows("debug-level 1 \"run-42\""));
}

TEST_F(WindowsClientDriverTest, StopUnbindsEachDeviceThenLogsOut)
{
    ASSERT_TRUE(startLink());
    // Server address 7 of connection 1 becomes local address 4, and the journal below names
    // devices by that local address.
    ASSERT_TRUE(bindReady(7, 1, 4));
    ASSERT_TRUE(bindReady(8, 2, 5));
    EXPECT_EQ(link->devicesInUseCount(), 2);
    // Leaves only what the stop itself sends in the journal.
    ASSERT_TRUE(driverControl().ok("JOURNAL CLEAR"));
    stopLink();
    EXPECT_EQ(link->devicesInUseCount(), 0);
    std::string journal = driverJournal();
    auto first = journal.find("type=7 address=4");
    auto second = journal.find("type=7 address=5");
    // The space after the 5 keeps types such as 52 from matching.
    auto logout = journal.find("type=5 ");
    ASSERT_NE(first, std::string::npos) << journal;
    ASSERT_NE(second, std::string::npos) << journal;
    // A missing logout would be npos, the largest value, and both order checks below would pass on
    // it.
    ASSERT_NE(logout, std::string::npos) << journal;
    EXPECT_LT(first, logout);
    EXPECT_LT(second, logout);
    EXPECT_TRUE(driverShows("logged-in no"));
    EXPECT_EQ(driverStatus().find("device "), std::string::npos);
}

TEST_F(WindowsClientDriverTest, ShutdownEndsAReceiveThreadWhoseLogoutNeverComes)
{
    ASSERT_TRUE(startLink());
    // A failed write completion ends the transmit thread, so the stop has nobody left to send its
    // logout and must cancel the pending receive itself.
    faults.add({DeviceCall::ControlCompletion, kWrite, platform::winerr::GenFailure});
    link->queueDriverMessage(ClientDriver::makeDriverCommandMsg("NOOP"), ClientDriver::OwnConnectionId);
    // Waits until the failure has been logged, so that the stop does not overtake it.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logs.contains("tx GetOverlappedResult failed"); }));
    auto begun = std::chrono::steady_clock::now();
    stopLink();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    EXPECT_TRUE(logs.contains("Driver receive request cancelled at shutdown"));
    EXPECT_EQ(driverJournal().find("type=5 "), std::string::npos) << "the logout never reached the driver";
}

} // namespace
