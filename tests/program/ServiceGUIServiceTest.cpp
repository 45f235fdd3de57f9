// The service GUI against the program in its service shape, with a
// simulated server of two devices and the stand-in driver the service
// installs on its first use: the mirror of the service's state, a use
// forwarded from the GUI, and the end of the GUI when the service stops.

#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"
#include "tests/servicegui/ServiceGUITestSupport.h"

#include "payloads/AppExitRequestPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "tests/support/DeviceTestDriver.h"

#include <atomic>
#include <future>

using namespace program_test;
using namespace service_gui_test;
using namespace std::chrono_literals;

namespace {

// What the stand-in driver that the service started reports of its devices.
std::string standInStatus()
{
    platform::ChannelInterface record;
    if (!platform::DeviceRegistry::readInterface(platform::driverFlavour(true).channelGuid, &record))
        return std::string();
    device_test::VhciControl control(record.controlPath);
    return control.connected() ? control.text("STATUS") : std::string();
}

class ServiceGUIService : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.writeConfig(
            "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" + std::to_string(hub.server.port()) + "\n");
        ASSERT_EQ(folder.createService().exitCode, 0);
        ASSERT_EQ(folder.startService().exitCode, 0);
        ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit));
        // This process reaches the service's pipe through the folder's root.
        ::setenv("ZR_PLATFORM_ROOT", folder.file("platform").c_str(), 1);
        initializeStartupState(kIpcPipeName);
        if (stateText().rfind("ERROR: Unknown IPC request", 0) == 0)
            GTEST_SKIP() << "the service answers no client state";
        ASSERT_TRUE(testing_support::pumpUntil([&] { return stateText().find("Widget 2") != std::string::npos; },
                                               testing_support::kWaitLimit))
            << stateText() << folder.log();
    }
    void TearDown() override
    {
        folder.stopService();
        platform::stopStandInDriver(true);
    }

    static std::string stateText()
    {
        wxString reply, error;
        WindowsIPCClient::sendIPCRequest("GET CLIENT STATE", reply, error);
        return reply.utf8_string();
    }
    static bool seen(const std::vector<std::string>& events, const std::string& prefix)
    {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    SimulatedHub hub;
    ProgramFolder folder;
};

} // namespace

TEST_F(ServiceGUIService, MirrorsTheServiceWithinTwoPollsAndAForwardedUseBindsTheDevice)
{
    EventRecorder recorder;
    RecordingServiceGUI gui;
    std::atomic<int> polls{0};
    gui.sender = [&polls](const wxString& request, wxString& reply, wxString& error) {
        if (request == "GET CLIENT STATE")
            ++polls;
        return WindowsIPCClient::sendIPCRequest(request, reply, error, startupState.ipcPipeName);
    };
    ASSERT_TRUE(gui.onInit());
    std::vector<std::string> events;
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        for (auto& e : recorder.take())
            events.push_back(e);
        return seen(events, "D1-2:");
    }));
    EXPECT_LE(polls.load(), 2);
    EXPECT_TRUE(seen(events, "C1:")) << ::testing::PrintToString(events);
    EXPECT_TRUE(seen(events, "D1-1:1")) << ::testing::PrintToString(events);

    QualifiedAddressPayload device;
    device.address = 1;
    device.connectionId = 1;
    postEvent<EVT_ID_USE_DEVICE>(appObject(), device);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return standInStatus().find("state=ready") != std::string::npos; },
                                           testing_support::kWaitLimit))
        << standInStatus() << folder.log();
    // The bound device comes back through the polling as in use.
    EXPECT_TRUE(testing_support::pumpUntil([&] {
        for (auto& e : recorder.take())
            events.push_back(e);
        return seen(events, "D1-1:3");
    })) << ::testing::PrintToString(events);

    postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), AppExitRequestPayload());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return gui.ended == 1; }));
    EXPECT_TRUE(gui.relaunches.empty());
}

// The GUI as a process: it runs while the service answers and ends with its
// notice and exit code 0 once the service stops.
TEST_F(ServiceGUIService, StoppingTheServiceEndsTheServiceGUI)
{
    std::future<ProcessResult> gui = std::async(std::launch::async, [this] {
        return testing_support::runProcess({binaryPath("zrui")}, folder.env(), std::chrono::seconds(30));
    });
    // A few polls go by without an end: the replies parse.
    EXPECT_EQ(gui.wait_for(3s), std::future_status::timeout);
    ASSERT_EQ(folder.stopService().exitCode, 0);
    ProcessResult ended = gui.get();
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.err.find("Polling service failed (ERROR: "), std::string::npos) << ended.err;
}
