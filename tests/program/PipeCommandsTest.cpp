// The pipe's commands against the real program in its service shape, with
// a simulated server (two devices) and the stand-in driver, installed by the
// program's own one-shot switch beforehand: the reports byte for byte, using and
// stopping a device through the stand-in, the refusals, the configuration
// round trips (also from standard input), injected payloads, the switches,
// and the end of the service by "EXIT". The tray shape's end of session
// (SIGHUP) runs the program without the registry.

#include "tests/program/ProgramFixture.h"

#include "SimHub.h"
#include "SimServer.h"
#include "SimUsbBus.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "contract/ThreadEvents.h"
#include "payloads/HostPortPayload.h"
#include "platform/DriverPrograms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ThreadWaits.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>

using namespace program_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The message type with which a server is asked to switch a port.
constexpr uint8_t kPortPowerMessage = 48;

bool fileExists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

// The simulated server "simhub" with two devices that answer the driver's
// enumeration, found through the manual server list.
struct Hub {
    simserver::SimServer server;
    simserver::SimHub hub;
    simserver::SimUsbBus bus;
    Hub() : Hub(identity()) { }
    explicit Hub(const simserver::HubIdentity& id) : hub(server, id)
    {
        for (uint32_t address : {1u, 2u}) {
            simserver::UsbIdentity usb;
            usb.idProduct = static_cast<uint16_t>(0x5600 + address);
            usb.product = "Widget " + std::to_string(address);
            usb.serial = "SN" + std::to_string(address);
            bus.addDevice(address, usb);
            simserver::SimDevice device;
            device.idVendor = 0x1234;
            device.idProduct = static_cast<uint16_t>(0x5600 + address);
            device.vendor = "Sim";
            device.product = "Widget " + std::to_string(address);
            device.address = address;
            device.serial = "SN" + std::to_string(address);
            device.numConfigurations = 1;
            device.numInterfaces = 1;
            hub.addDevice(device);
        }
        bus.attach(server);
        server.start();
    }
    ~Hub() { server.stop(); }
    static simserver::HubIdentity identity(const std::string& name = "Sim Hub", const std::string& hostname = "simhub",
                                           const std::string& serial = "SIM-0001")
    {
        simserver::HubIdentity id;
        id.name = name;
        id.hostname = hostname;
        id.serial = serial;
        return id;
    }
};

// The stand-in driver that the service installed under the folder's root,
// seen through the status file it rewrites on every change.
class StandIn {
public:
    explicit StandIn(const std::string& root) : root(root) { }
    ~StandIn()
    {
        ::setenv("ZR_PLATFORM_ROOT", root.c_str(), 1);
        platform::stopStandInDriver(true);
    }

    std::string status() { return testing_support::readFileText(root + "/devices/qxusb3hc.status"); }
    bool hasReadyDevice() { return status().find("state=ready") != std::string::npos; }
    bool hasDevice() { return status().find("\ndevice ") != std::string::npos; }

private:
    std::string root;
};

class PipeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.writeConfig("[General]\nAutoFind=0\n[Transport]\nPingInterval=1\n[Settings]\nManualHubs=127.0.0.1:" +
                           std::to_string(hub.server.port()) + "\n");
        // Installed first, as on a machine where the client has run before:
        // a first use request would install the package inside the pipe's
        // 3 s wait for the device, which a loaded machine overruns.
        ProcessResult drivers = folder.zrui({"-d"});
        ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;
        ASSERT_EQ(folder.createService().exitCode, 0);
        ProcessResult started = folder.startService();
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return ask("LIST").out.find("simhub.2") != std::string::npos; },
                                               testing_support::kWaitLimit))
            << ask("LIST").out << folder.log();
    }

    ProcessResult ask(const std::string& request) { return folder.zrui({"-t", request}); }
    // The reply without the line end that the control switch adds.
    std::string reply(const std::string& request)
    {
        std::string out = ask(request).out;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    Hub hub;
    ProgramFolder folder;
    StandIn standIn{folder.file("platform")};
};

TEST_F(PipeCommands, ReportsAreExact)
{
    const std::string port = std::to_string(hub.server.port());
    // Devices newest first; a device without rule carries one space.
    EXPECT_EQ(reply("LIST"),
              "Tamsel USB Share Client IPC, below are the available devices:\n"
              "(Value in brackets = address, * = Auto-Use)\n\n"
              "Sim Hub (simhub:" +
                  port +
                  ") \n"
                  "   --> Widget 2 (simhub.2) \n"
                  "   --> Widget 1 (simhub.1) \n"
                  "\nAuto-Find currently off\nAuto-Use All currently off\nReverse Lookup currently off\n"
                  "Reverse SSL Lookup currently off\nTamsel USB Share Client is running as a service");

    const std::string program = binaryPath("zrui");
    std::string expectedHelp =
        "\nTamsel USB Share Client (v5.1.3) API commands (<> = required, [] = optional, | = OR):\n\n"
        "List devices:\n    \"LIST\"\n"
        "Get the detailed full client state as an XML Document:\n    GET CLIENT STATE\n"
        "Use a device:\n    \"USE,<address>[,password]\"\n"
        "Stop using a device:\n    \"STOP USING,<address>\"\n"
        "Stop using all devices on all clients:\n    \"STOP USING ALL\"\n"
        "Stop using all devices just for this client:\n    \"STOP USING ALL LOCAL\"\n"
        "Device Information:\n    \"DEVICE INFO,<address>\"\n"
        "Server Information:\n    \"SERVER INFO,<server name>\"\n"
        "Set device nickname:\n    \"DEVICE RENAME,<address>,<nickname>\"\n"
        "Rename server:\n    \"SERVER RENAME,<hubaddress:port>,<new name>\"\n"
        "Turn auto-use all devices on:\n    \"AUTO USE ALL\"\n"
        "Turn Auto-use all devices on this hub on/off:\n    \"AUTO USE HUB,<server name>\"\n"
        "Turn Auto-use any device on this port on/off:\n    \"AUTO USE PORT,<address>\"\n"
        "Turn Auto-use this device on any port on/off:\n    \"AUTO USE DEVICE,<address>\"\n"
        "Turn Auto-use this device on this port on/off:\n    \"AUTO USE DEVICE PORT,<address>\"\n"
        "Clear all auto-use settings:\n    \"AUTO USE CLEAR ALL\"\n"
        "Specify server to connect to:\n    \"MANUAL HUB ADD,<address>[:port] | <Farlink address>\"\n"
        "Remove a manually specified hub:\n    \"MANUAL HUB REMOVE,<address>[:port] | <Farlink address>\"\n"
        "Remove all manually specified hubs:\n    \"MANUAL HUB REMOVE ALL\"\n"
        "Add a reverse client to the server:\n    \"ADD REVERSE,<server serial>,<client address[:port]>\"\n"
        "Remove a reverse client from the server:\n    \"REMOVE REVERSE,<server serial>,<client address[:port]>\"\n"
        "List all reverse clients:\n    \"LIST REVERSE,<server serial>\"\n"
        "List manually specified hubs:\n    \"MANUAL HUB LIST\"\n"
        "Clear client log:\n    \"CLEAR LOG\"\n"
        "Set a custom device event:\n    \"CUSTOM EVENT,<address>,<event>\"\n"
        "Turn auto-find on:\n    \"AUTOFIND\"\n"
        "Turn reverse lookup on:\n    \"REVERSE\"\n"
        "Turn reverse SSL lookup on:\n    \"SSLREVERSE\"\n"
        "Shutdown the client:\n    \"EXIT\"\n"
        "Help:\n    \"HELP\"\n"
        "\nE.g: To get a list of devices, " +
        program +
        " -t \"LIST\""
        "\nE.g: Use a device, " +
        program + " -t \"USE,MYHUB.114\"";
    EXPECT_EQ(reply("HELP"), expectedHelp);

    EXPECT_EQ(reply("DEVICE INFO,simhub.1"),
              "ADDRESS: simhub.1\nVENDOR: Sim\nVENDOR ID: 0x1234\nPRODUCT: Widget 1\n"
              "PRODUCT ID: 0x5601\nSERIAL: SN1\nIN USE BY: NO ONE\n");
    // The server by its name, trimmed; the time it has been connected for
    // is the one line that moves.
    const std::string server = reply("SERVER INFO, Sim Hub ");
    EXPECT_TRUE(std::regex_match(server,
                                 std::regex("NAME: Sim Hub\nVERSION: 3\\.8\\.1\nSTATE: Logged in\n"
                                            "ADDRESS: 127\\.0\\.0\\.1 \\(127\\.0\\.0\\.1\\)\nPORT: " +
                                            port +
                                            "\nCONNECTED FOR: [0-9]+ sec\nCONNECTION ID: 1\nINTERFACE: sim0\n"
                                            "SERIAL NUMBER: SIM-0001\n")))
        << server;
    EXPECT_EQ(reply("SERVER INFO,nohub"), "");

    // The server's own list of reverse clients, asked for and waited for.
    hub.hub.setReverseClientList("10.0.0.7:17627");
    EXPECT_EQ(reply("LIST REVERSE,SIM-0001"), "10.0.0.7:17627");
}

TEST_F(PipeCommands, UseBindsThroughTheStandInAndStopUsingReleases)
{
    ProcessResult used = ask("USE,simhub.1");
    EXPECT_EQ(used.out, "OK\n") << folder.log();
    EXPECT_EQ(used.exitCode, 0);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
    EXPECT_NE(reply("DEVICE INFO,simhub.1").find("IN USE BY: YOU\n"), std::string::npos);

    ProcessResult stopped = ask("STOP USING,simhub.1");
    EXPECT_EQ(stopped.out, "OK\n");
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !standIn.hasDevice(); }, testing_support::kWaitLimit))
        << standIn.status();

    // The server refuses the second device: the wait runs out.
    hub.hub.setBindStatus(2, -1);
    ProcessResult refused = ask("USE,simhub.2");
    EXPECT_EQ(refused.out, "FAILED\n");
    EXPECT_EQ(refused.exitCode, 1);

    const std::pair<const char*, const char*> invalid[] = {
        {"USE,nohub.1", "ERROR: Invalid address\n"},
        {"STOP USING,nohub.1", "ERROR: invalid address\n"},
        {"DEVICE INFO,simhub.x", "ERROR: invalid address\n"},
        {"DEVICE RENAME,nohub.1,n", "ERROR: Invalid address\n"},
        {"CUSTOM EVENT,nohub.1,port=on", "ERROR: Invalid address\n"},
    };
    for (const auto& c : invalid) {
        ProcessResult r = ask(c.first);
        EXPECT_EQ(r.out, c.second) << c.first;
        EXPECT_EQ(r.exitCode, 2) << c.first;
    }
}

// A device address names its server by host name (as the list prints it)
// or by server name, spaces and dots included, or is the combined number;
// a server whose identity holds spaces and ":" gets its keys.
TEST_F(PipeCommands, DeviceAddressesNameTheServerByHostOrServerName)
{
    Hub office(Hub::identity("Office Hub", "office.hub.lan", "Office Hub:7"));
    EXPECT_EQ(reply("MANUAL HUB ADD,127.0.0.1:" + std::to_string(office.server.port())), "OK");
    ASSERT_TRUE(office.server.waitForClient(testing_support::kWaitLimit));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return ask("LIST").out.find("office.hub.lan.2") != std::string::npos; }, testing_support::kWaitLimit))
        << ask("LIST").out;
    std::smatch id;
    const std::string server = reply("SERVER INFO,Office Hub");
    ASSERT_TRUE(std::regex_search(server, id, std::regex("CONNECTION ID: ([0-9]+)"))) << server;
    const unsigned long long combined = (std::stoull(id[1]) << 32) | 2;
    for (const std::string& address :
         std::vector<std::string>{"office.hub.lan.2", "Office Hub.2", std::to_string(combined)})
        EXPECT_EQ(reply("DEVICE INFO," + address).rfind("ADDRESS: office.hub.lan.2\n", 0), 0u) << address;
    EXPECT_EQ(reply("DEVICE INFO,Sim Hub.1").rfind("ADDRESS: simhub.1\n", 0), 0u);
    const std::string byHost = reply("SERVER INFO,office.hub.lan");
    EXPECT_EQ(byHost.rfind("NAME: Office Hub\n", 0), 0u) << byHost;
    EXPECT_NE(byHost.find("CONNECTION ID: " + id[1].str() + "\n"), std::string::npos) << byHost;

    EXPECT_EQ(reply("AUTO USE HUB,Office Hub"), "OK");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return reply("CONFIG_READ_STRING,/AutoShare/Office Hub:7") == "1"; },
                                           testing_support::kWaitLimit));
    EXPECT_EQ(folder.log().find("cannot name configuration keys"), std::string::npos) << folder.log();
}

// A device in use that the server stops offering is unplugged at once;
// offered again, it is used as a new device.
TEST_F(PipeCommands, DeviceTheServerWithdrawsIsUnpluggedAndCanBeUsedAgain)
{
    ASSERT_EQ(reply("USE,simhub.1"), "OK") << folder.log();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit))
        << standIn.status();

    ASSERT_TRUE(hub.hub.announceState(1, 0, simserver::SimHub::Holder::None));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !standIn.hasDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
    EXPECT_EQ(ask("LIST").out.find("simhub.1"), std::string::npos);

    ASSERT_TRUE(hub.hub.announceState(1, 1, simserver::SimHub::Holder::None));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return ask("LIST").out.find("simhub.1") != std::string::npos; },
                                           testing_support::kWaitLimit));
    EXPECT_EQ(reply("USE,simhub.1"), "OK") << folder.log();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
    EXPECT_EQ(reply("STOP USING,simhub.1"), "OK") << folder.log();
}

// Removing the drivers under a device in use is refused: the device stays
// plugged in and in use, and the client's picture stays true.
TEST_F(PipeCommands, DriverRemovalIsRefusedWhileADeviceIsInUse)
{
    ASSERT_EQ(reply("USE,simhub.1"), "OK") << folder.log();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
    ProcessResult removal = folder.zrui({"-y"});
    EXPECT_EQ(removal.exitCode, 1);
    EXPECT_NE((removal.out + removal.err).find("1 device(s) are in use through the virtual USB host controller"),
              std::string::npos)
        << removal.out << removal.err;
    EXPECT_TRUE(standIn.hasReadyDevice()) << standIn.status();
    EXPECT_NE(reply("DEVICE INFO,simhub.1").find("IN USE BY: YOU\n"), std::string::npos);
    EXPECT_EQ(reply("STOP USING,simhub.1"), "OK");
}

TEST_F(PipeCommands, ConfigurationRoundTripsAlsoFromStandardInput)
{
    EXPECT_EQ(reply("CONFIG_WRITE_STRING,/General/HotKeys,ctrl+a,ctrl+b"), "OK");
    EXPECT_EQ(reply("CONFIG_READ_STRING,/General/HotKeys"), "ctrl+a,ctrl+b");
    EXPECT_EQ(reply("CONFIG_WRITE_BOOL,/Test/Flag,yes"), "OK");
    EXPECT_EQ(reply("CONFIG_READ_BOOL,/Test/Flag,1"), "FALSE");
    EXPECT_EQ(reply("CONFIG_WRITE_INT,/Test/Count,12,1"), "OK");
    EXPECT_EQ(reply("CONFIG_READ_INT,/Test/Count,0"), "12");

    // "-t -": the request is a line of standard input, not an argument.
    for (const auto& [name, value] : folder.env())
        ::setenv(name.c_str(), value.c_str(), 1);
    testing_support::ChildProcess child({binaryPath("zrui"), "-t", "-"},
                                        testing_support::ChildProcess::Pipes::StdinStdout);
    ASSERT_TRUE(child.writeLine("USE,simhub.9,my,secret"));
    child.closeInput();
    std::string line;
    ASSERT_TRUE(child.readLine(line, testing_support::kWaitLimit));
    EXPECT_EQ(line, "FAILED");
    ASSERT_TRUE(child.waitExit(testing_support::kWaitLimit));
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_EQ(folder.log().find("secret"), std::string::npos);
}

TEST_F(PipeCommands, InjectedPayloadsAreReadOrRefused)
{
    EXPECT_EQ(reply("EVT,<QualifiedAddressPayload eventId=\"58\""), "ERROR:XML load failed");
    EXPECT_EQ(reply("EVT,<StringPayload eventId=\"58\" string=\"x\"/>"),
              "ERROR: EVT event id 58 carries QualifiedAddressPayload, not StringPayload");
    // A window's use request through "EVT" binds the device as "USE" does.
    EXPECT_EQ(reply("EVT,<QualifiedAddressPayload eventId=\"58\" address=\"2\" connectionId=\"1\"/>"), "OK");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
}

// The manual server list through the pipe (and an "EVT" that carries a host
// in brackets, as the service GUI's window sends it): each entry is stored
// as "%s:%d" of the host as given, every one added can be removed, and the
// connections' failures show the host as given.
TEST_F(PipeCommands, ManualListEntriesAreStoredAsGivenAndRemovable)
{
    const std::string own = "127.0.0.1:" + std::to_string(hub.server.port());
    auto hostEvent = [](int id, const char* host) {
        HostPortPayload payload;
        payload.host = host;
        payload.port = 17625;
        std::string xml = payload.serialize(id).utf8_string();
        while (!xml.empty() && xml.back() == '\n')
            xml.pop_back();
        return "EVT," + xml;
    };
    struct Step {
        std::string request;
        std::string stored;
        // The connection's failure, which shows the host as given.
        std::string logged;
    };
    const Step steps[] = {
        {"MANUAL HUB ADD,fe80::1", own + ",fe80::1:17625", ""},
        {"MANUAL HUB ADD,[fe80::1]:8080", own + ",fe80::1:17625,[fe80::1]:8080", "Could not connect to [fe80::1]:8080"},
        {"MANUAL HUB ADD,host:17625", own + ",fe80::1:17625,[fe80::1]:8080,host:17625", ""},
        {hostEvent(EVT_ID_MANUAL_HUB_ADD, "[::1]"), own + ",fe80::1:17625,[fe80::1]:8080,host:17625,[::1]:17625",
         "Could not connect to [::1]:17625"},
        {"MANUAL HUB REMOVE,fe80::1", own + ",[fe80::1]:8080,host:17625,[::1]:17625", ""},
        {"MANUAL HUB REMOVE,[fe80::1]:8080", own + ",host:17625,[::1]:17625", ""},
        {"MANUAL HUB REMOVE,host:17625", own + ",[::1]:17625", ""},
        {hostEvent(EVT_ID_MANUAL_HUB_REMOVE, "[::1]"), own, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request);
        ASSERT_EQ(reply(step.request), "OK");
        EXPECT_TRUE(
            testing_support::pumpUntil([&] { return reply("CONFIG_READ_STRING,/Settings/ManualHubs") == step.stored; },
                                       testing_support::kWaitLimit))
            << reply("CONFIG_READ_STRING,/Settings/ManualHubs");
        if (!step.logged.empty()) {
            EXPECT_TRUE(testing_support::pumpUntil([&] { return folder.log().find(step.logged) != std::string::npos; },
                                                   testing_support::kWaitLimit))
                << folder.log();
        }
    }
}

// The two below need the engine's handlers of the custom device event and
// of the reverse-lookup switch.
TEST_F(PipeCommands, AnInjectedCustomEventReachesTheServerAsItsPortMessage)
{
    // A custom event through "EVT" reaches the server as its port message.
    AddressConnIdStringPayload portOn;
    portOn.address = 1;
    portOn.connectionId = 1;
    portOn.string = "port=on";
    std::string xml = portOn.serialize(84).utf8_string();
    while (!xml.empty() && xml.back() == '\n')
        xml.pop_back();
    EXPECT_EQ(reply("EVT," + xml), "OK");
    EXPECT_TRUE(hub.server.waitForMessage(kPortPowerMessage, testing_support::kWaitLimit)) << folder.log();
}

TEST_F(PipeCommands, ReverseOnTwiceLeavesReverseLookupOn)
{
    EXPECT_EQ(reply("REVERSE ON"), "OK");
    EXPECT_EQ(reply("REVERSE ON"), "OK");
    // A switch is flipped by an event each request queues on the main thread
    // before it answers; a later request is dispatched behind both, so its
    // read sees the last flip there is.
    EXPECT_EQ(reply("CONFIG_READ_BOOL,/General/ReverseLookup,0"), "TRUE");
}

TEST_F(PipeCommands, AutoFindTwiceWritesOffThenOn)
{
    const std::string read = "CONFIG_READ_BOOL,/General/AutoFind,1";
    const bool before = reply(read) == "TRUE";
    const std::string flipped = before ? "FALSE" : "TRUE";
    EXPECT_EQ(reply("AUTOFIND"), "OK");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return reply(read) == flipped; }, testing_support::kWaitLimit));
    EXPECT_EQ(reply("AUTOFIND"), "OK");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return reply(read) == (before ? "TRUE" : "FALSE"); },
                                           testing_support::kWaitLimit));
}

TEST_F(PipeCommands, ExitUnbindsBeforeTheConnectionClosesAndEndsTheService)
{
    ASSERT_EQ(reply("USE,simhub.1"), "OK") << folder.log();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit));

    std::atomic<bool> watching{true};
    Clock::time_point unbound{}, closed{};
    std::thread watcher([&] {
        auto deadline = Clock::now() + testing_support::kWaitLimit;
        while (watching && Clock::now() < deadline &&
               (unbound == Clock::time_point{} || closed == Clock::time_point{})) {
            // The later of the two first, at one time: an unbind before the
            // close is then seen in the same round however late it runs.
            auto now = Clock::now();
            if (closed == Clock::time_point{} && hub.server.peerFinArrived())
                closed = now;
            if (unbound == Clock::time_point{} && !standIn.hasDevice())
                unbound = now;
            std::this_thread::sleep_for(1ms);
        }
    });
    ProcessResult exited = ask("EXIT");
    EXPECT_EQ(exited.out, "OK\n");
    EXPECT_EQ(exited.exitCode, 0);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrService({"status", "zrclient"}).out.find("1 STOPPED") != std::string::npos;
        },
        testing_support::kWaitLimit));
    watching = false;
    watcher.join();
    ASSERT_NE(unbound, Clock::time_point{});
    ASSERT_NE(closed, Clock::time_point{});
    EXPECT_LE(unbound, closed);
    EXPECT_NE(folder.zrService({"status", "zrclient"}).out.find("exit=0"), std::string::npos);
    EXPECT_EQ(ask("IS SERVICE").out, std::string(kNotRunning) + "\n");
    EXPECT_TRUE(fileExists(folder.configFile()));
    folder.stopService();
}

TEST_F(PipeCommands, DeleteConfigOnExitLeavesNoConfiguration)
{
    EXPECT_EQ(reply("DELETE_CONFIG_ON_EXIT"), "OK");
    EXPECT_EQ(reply("EXIT"), "OK");
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrService({"status", "zrclient"}).out.find("1 STOPPED") != std::string::npos;
        },
        testing_support::kWaitLimit));
    EXPECT_FALSE(fileExists(folder.configFile()));
    folder.stopService();
}

TEST(TrayEndOfSession, HangUpStopsTheDriverLinkFlushesAndEndsWithCodeZero)
{
    Hub hub;
    ProgramFolder folder;
    folder.writeConfig("[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" + std::to_string(hub.server.port()) +
                       "\n");
    for (const auto& [name, value] : folder.env())
        ::setenv(name.c_str(), value.c_str(), 1);
    // Installed first, as in the fixture above: an install inside the pipe's
    // wait for the device overruns it on a loaded machine.
    ProcessResult drivers = folder.zrui({"-d"});
    ASSERT_EQ(drivers.exitCode, 0) << drivers.out << drivers.err;
    // The end of the session leaves at once, without joining the engine's
    // threads: under ThreadSanitizer that exit must not count as a leak.
    const char* sanitizer = std::getenv("TSAN_OPTIONS");
    const std::string kept = sanitizer ? sanitizer : "";
    ::setenv("TSAN_OPTIONS", (kept + " report_thread_leaks=0").c_str(), 1);
    testing_support::ChildProcess tray(
        {binaryPath("zrui"), "-e", "--config=" + folder.configFile(), "--log=" + folder.logFile()},
        testing_support::ChildProcess::Pipes::None);
    if (sanitizer)
        ::setenv("TSAN_OPTIONS", kept.c_str(), 1);
    else
        ::unsetenv("TSAN_OPTIONS");
    ASSERT_TRUE(hub.server.waitForClient(testing_support::kWaitLimit));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
            return folder.zrui({"-t", "LIST"}).out.find("simhub.1") != std::string::npos;
        },
        testing_support::kWaitLimit));
    StandIn standIn(folder.file("platform"));
    ASSERT_EQ(folder.zrui({"-t", "USE,simhub.1"}).out, "OK\n") << folder.log();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return standIn.hasReadyDevice(); }, testing_support::kWaitLimit));
    // Kept in memory only: the flush of the session's end writes it.
    ASSERT_EQ(folder.zrui({"-t", "CONFIG_WRITE_INT,/Test/Unflushed,5,0"}).out, "OK\n");
    EXPECT_EQ(testing_support::readFileText(folder.configFile()).find("Unflushed"), std::string::npos);

    tray.signal(SIGHUP);
    ASSERT_TRUE(tray.waitExit(testing_support::kWaitLimit));
    EXPECT_EQ(tray.exitCode(), 0);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !standIn.hasDevice(); }, testing_support::kWaitLimit))
        << standIn.status();
    EXPECT_NE(testing_support::readFileText(folder.configFile()).find("Unflushed=5"), std::string::npos);
}

} // namespace
