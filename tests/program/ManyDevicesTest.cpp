// The real program in its service shape with automatic use of every device,
// against simulated servers with many devices and the stand-in driver: one
// server of 40 devices has them all used; two of 150 each fill the table of
// 251 local addresses, and the rest are refused once each, with one log
// line each, nothing written to the configuration and no further use
// request while the client keeps talking to the servers; asked for over
// the pipe, such a device fails at once.

#include "foundation/LogFolding.h"
#include "tests/program/ProgramFixture.h"

#include "SimHub.h"
#include "SimServer.h"
#include "SimUsbBus.h"
#include "platform/DriverPrograms.h"
#include "tests/support/ThreadWaits.h"

#include <cstdlib>
#include <memory>

using namespace program_test;

namespace {

constexpr uint8_t kPingMessage = 10;
constexpr uint8_t kBindMessage = 25;
constexpr const char* kRefusedLine = "no local address is left on this computer";

// A simulated server whose devices answer the stand-in's enumeration.
struct ManyHub {
    simserver::SimServer server;
    simserver::SimHub hub;
    simserver::SimUsbBus bus;
    ManyHub(const std::string& serial, int devices) : hub(server, identity(serial))
    {
        server.setKeepRawBytes(false);
        for (int i = 0; i < devices; ++i) {
            const auto address = static_cast<uint32_t>(i + 1);
            simserver::UsbIdentity usb;
            usb.idProduct = static_cast<uint16_t>(0x5600 + i);
            usb.product = "Widget " + std::to_string(address);
            usb.serial = serial + "-" + std::to_string(address);
            bus.addDevice(address, usb);
            simserver::SimDevice device;
            device.idVendor = usb.idVendor;
            device.idProduct = usb.idProduct;
            device.vendor = "Sim";
            device.product = usb.product;
            device.address = address;
            device.serial = usb.serial;
            device.numConfigurations = 1;
            device.numInterfaces = 1;
            hub.addDevice(device);
        }
        bus.attach(server);
        server.start();
    }
    ~ManyHub()
    {
        server.stop();
        bus.detach(server);
    }
    static simserver::HubIdentity identity(const std::string& serial)
    {
        simserver::HubIdentity id;
        id.name = serial;
        id.hostname = serial;
        id.serial = serial;
        return id;
    }
    size_t bindRequests()
    {
        size_t n = 0;
        for (const simserver::Received& r : server.received())
            n += r.wellFormed && r.message.type == kBindMessage;
        return n;
    }
};

class ManyDevices : public ::testing::Test {
protected:
    void TearDown() override
    {
        folder.stopService();
        ::setenv("ZR_PLATFORM_ROOT", folder.file("platform").c_str(), 1);
        platform::stopStandInDriver(true);
    }

    // Starts the service with automatic use of every device and the hubs in
    // its manual server list.
    void startWith(const std::vector<std::pair<std::string, int>>& servers)
    {
        std::string list;
        for (const auto& s : servers) {
            hubs.push_back(std::make_unique<ManyHub>(s.first, s.second));
            list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(hubs.back()->server.port());
        }
        writtenConfig = "[General]\nAutoFind=0\n[Transport]\nPingInterval=1\n[Settings]\nManualHubs=" + list +
            "\n[AutoShare]\nAll=1\n";
        folder.writeConfig(writtenConfig);
        // Installed first, as on a machine where the client has run before.
        ProcessResult drivers = folder.zrui({"-d"});
        ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;
        ASSERT_EQ(folder.createService().exitCode, 0);
        ProcessResult started = folder.startService();
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    }

    size_t readyDevices()
    {
        const std::string status = testing_support::readFileText(folder.file("platform/devices/qxusb3hc.status"));
        size_t n = 0;
        for (size_t at = status.find("state=ready"); at != std::string::npos; at = status.find("state=ready", at + 1))
            ++n;
        return n;
    }

    size_t logCount(const std::string& fragment)
    {
        const std::string log = folder.log();
        size_t n = 0;
        for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1))
            ++n;
        return n;
    }

    size_t bindRequests()
    {
        size_t n = 0;
        for (auto& hub : hubs)
            n += hub->bindRequests();
        return n;
    }

    // Three more pings from the client at every server: a loop of refusals
    // and releases would have sent use requests meanwhile.
    bool pingsGoOn()
    {
        for (auto& hub : hubs)
            for (int i = 0; i < 3; ++i)
                if (!hub->server.waitForMessage(kPingMessage, testing_support::kWaitLimit))
                    return false;
        return true;
    }

    ProgramFolder folder;
    std::vector<std::unique_ptr<ManyHub>> hubs;
    std::string writtenConfig;
};

TEST_F(ManyDevices, FortyDevicesOfOneServerAreAllUsed)
{
    ASSERT_NO_FATAL_FAILURE(startWith({{"SIM-FORTY", 40}}));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return readyDevices() == 40; }, testing_support::kWaitLimit))
        << readyDevices() << "\n"
        << folder.log();
    EXPECT_EQ(logCount(kRefusedLine), 0u);
}

TEST_F(ManyDevices, TwoServersFillTheTableAndTheRestAreRefusedOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWith({{"SIM-MANY-A", 150}, {"SIM-MANY-B", 150}}));
    // The 49 refusals come in one burst from one place of the code: the log
    // writes the first of them and folds the rest into a count.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
            return readyDevices() == 251 && bindRequests() == 300u &&
                logCount(kRefusedLine) >= LogFolding::kWrittenPerWindow;
        },
        testing_support::kWaitLimit))
        << readyDevices() << " ready, " << bindRequests() << " asked, " << logCount(kRefusedLine) << " refused";
    EXPECT_LE(logCount(kRefusedLine), 49u);
    // No automatic-use rule was switched off for a refused device.
    EXPECT_EQ(testing_support::readFileText(folder.configFile()), writtenConfig);
    const size_t logLength = folder.log().size();
    ASSERT_TRUE(pingsGoOn());
    EXPECT_EQ(bindRequests(), 300u);
    EXPECT_LE(logCount(kRefusedLine), 49u);
    // A few lines at most (the service's own, none per device).
    EXPECT_LT(folder.log().size() - logLength, 1024u) << folder.log().substr(logLength);
    EXPECT_EQ(testing_support::readFileText(folder.configFile()), writtenConfig);
    EXPECT_EQ(readyDevices(), 251u);

    // Asked for by the person, a refused device is refused again, once.
    const std::string log = folder.log();
    const std::string marker = "Device \"Widget ";
    const size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string number = log.substr(at + marker.size(), log.find('"', at + marker.size()) - at - marker.size());
    const size_t server = log.find("of server \"", at) + 11;
    const std::string serial = log.substr(server, log.find('"', server) - server);
    ProcessResult asked = folder.zrui({"-t", "USE," + serial + "." + number});
    EXPECT_EQ(asked.out, "FAILED\n") << serial << "." << number;
    // Its refusal is said in the pipe's answer; in the log it falls in the
    // burst's fold.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return bindRequests() == 301u; }, testing_support::kWaitLimit));
    EXPECT_LE(logCount(kRefusedLine), 50u);
}

} // namespace
