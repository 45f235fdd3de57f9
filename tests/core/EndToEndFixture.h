#pragma once
// The whole driver path as the program runs it: the simulated server with
// its devices in a process of its own (usbhub), the stand-in driver that the
// driver link installs and starts from its embedded package (zr-vhcd), and in
// between the core: a connection manager that finds the server through
// "/Settings/ManualHubs", the driver link in the application's slot, and use
// requests (event 16) for the devices the server announces.

#include "contract/ConfigKeys.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/session/ConnectionManager.h"
#include "core/driverlink/WindowsClientDriver.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/core/CoreTestApplication.h"
#include "tests/support/WireTypeNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace end_to_end {

namespace ts = testing_support;
using namespace std::chrono_literals;

// The simulated server program, with its standard input and output piped.
// Ended by "quit" when the object goes, by its id (SIGKILL) when it does not
// end within two seconds.
class HubProcess {
public:
    // With a network namespace's name, the hub runs inside it.
    explicit HubProcess(std::vector<std::string> args, const std::string& netns = std::string())
        : child(programLine(std::move(args), netns), ts::ChildProcess::Pipes::StdinStdout)
    { }
    ~HubProcess() { end(); }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // The port it listens on, 0 when it did not start.
    uint16_t waitListening(std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        std::string line;
        while (child.readLine(line, timeout))
            if (line.rfind("LISTENING ", 0) == 0)
                return static_cast<uint16_t>(std::stoi(line.substr(10)));
        return 0;
    }

    bool command(const std::string& line) { return child.writeLine(line); }

    // The counters line of "stats": "sessions=1 control=7 ...".
    std::map<std::string, uint64_t> stats()
    {
        std::map<std::string, uint64_t> values;
        std::string line;
        if (!command("stats"))
            return values;
        while (child.readLine(line, 2s)) {
            if (line.rfind("STATS ", 0) != 0)
                continue;
            std::istringstream in(line.substr(6));
            std::string field;
            while (in >> field) {
                auto eq = field.find('=');
                if (eq != std::string::npos)
                    values[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
            }
            break;
        }
        return values;
    }

    void end()
    {
        if (child.running())
            command("quit");
        child.end(2s);
    }

private:
    static std::vector<std::string> programLine(std::vector<std::string> args, const std::string& netns)
    {
        args.insert(args.begin(), ts::peerPath("usbserver/usbhub"));
        if (!netns.empty())
            args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
        return args;
    }

    ts::ChildProcess child;
};

// What the engine tells the rest of the program: connection states, device
// announcements and bind results. Bound before the manager and the link, so
// theirs run first and pass the events on.
class EngineEvents {
public:
    EngineEvents()
        : bindings(this,
                   {onEvent<EVT_ID_CONNECTION_EVENT>(&EngineEvents::onConnection),
                    onEvent<EVT_ID_DEVICE_EVENT>(&EngineEvents::onDevice),
                    onEvent<EVT_ID_BIND_ACK>(&EngineEvents::onBindAck)})
    { }
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;

    // The id of the connection whose server has this serial and that is
    // logged in now, 0 when none is.
    uint16_t loggedIn(const std::string& serial) const
    {
        auto it = liveBySerial.find(serial);
        return it == liveBySerial.end() ? 0 : it->second;
    }
    bool announced(uint16_t connectionId, uint32_t address) const
    {
        for (const DeviceEvent& d : devices)
            if (d.connectionId == connectionId && d.address == address)
                return true;
        return false;
    }
    const BindAckEvent* bindResult(uint16_t connectionId, uint32_t address) const
    {
        for (const BindAckEvent& b : bindAcks)
            if (b.connectionId == connectionId && b.address == address)
                return &b;
        return nullptr;
    }
    size_t closedCount() const { return closed; }
    void forgetBinds() { bindAcks.clear(); }

    std::vector<ConnectionEvent> connections;
    std::vector<DeviceEvent> devices;
    std::vector<BindAckEvent> bindAcks;

private:
    void onConnection(wxThreadEvent& e, const ConnectionEvent& c)
    {
        e.Skip();
        if (connections.size() < 1000)
            connections.push_back(c);
        const std::string serial = c.serverSerial.utf8_string();
        if (c.state == ConnectionEvent::StateClosed) {
            ++closed;
            for (auto it = liveBySerial.begin(); it != liveBySerial.end();)
                it = it->second == c.connectionId ? liveBySerial.erase(it) : std::next(it);
        } else if ((c.state & ConnectionEvent::StateLoggedIn) && !serial.empty()) {
            liveBySerial[serial] = c.connectionId;
        }
    }
    void onDevice(wxThreadEvent& e, const DeviceEvent& d)
    {
        e.Skip();
        if (devices.size() < 1000)
            devices.push_back(d);
    }
    void onBindAck(wxThreadEvent& e, const BindAckEvent& b)
    {
        e.Skip();
        bindAcks.push_back(b);
    }

    std::map<std::string, uint16_t> liveBySerial;
    size_t closed = 0;
    // Last: unbound before the records go.
    EventBindings bindings;
};

// The running stand-in driver (USB 3 flavour), seen through its control
// socket, which is opened on first use.
class StandInDriver {
public:
    // The running stand-in's control socket.
    device_test::VhciControl& driver()
    {
        if (!control) {
            platform::ChannelInterface record;
            platform::DeviceRegistry::readInterface(platform::driverFlavour(true).channelGuid, &record);
            control = std::make_unique<device_test::VhciControl>(record.controlPath);
        }
        return *control;
    }

    std::string status() { return driver().text("STATUS"); }
    std::string journal() { return driver().text("JOURNAL"); }

    // The stand-in's status line of the device at a local address.
    std::string deviceLine(int local)
    {
        std::string s = status();
        auto at = s.find("device " + std::to_string(local) + " ");
        return at == std::string::npos ? std::string() : s.substr(at, s.find('\n', at) - at);
    }

    bool deviceReady(int local, std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return ts::pumpUntil([&] { return deviceLine(local).find("state=ready") != std::string::npos; }, timeout);
    }
    bool deviceGone(int local, std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return ts::pumpUntil([&] { return deviceLine(local).empty(); }, timeout);
    }

private:
    std::unique_ptr<device_test::VhciControl> control;
};

// The engine core around one test: configuration, connection manager,
// driver link over the stand-in driver.
class EngineCore {
public:
    EngineCore()
    {
        application.useUsb3Driver = true;
        application.configWriteBool(cfg::AutoFind, false);
        application.configWriteInt(cfg::PingInterval.path, 1, true);
    }
    ~EngineCore()
    {
        stopLink();
        dropManager();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    void setManualHubs(const std::vector<uint16_t>& ports)
    {
        std::string list;
        for (uint16_t port : ports)
            list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
        application.configWriteString(cfg::ManualHubs.path, wxString::FromUTF8(list));
    }

    void makeManager()
    {
        manager = std::make_unique<ConnectionManager>(&application, &application.clientDriver);
        application.connectionManager = manager.get();
    }

    void dropManager()
    {
        application.connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
    }

    // Loads the driver link into the application's slot, as the first use
    // request does; false when its start failed.
    bool loadLink()
    {
        link = std::make_unique<WindowsClientDriver>(&application, false);
        link->setShutdownTimeout(3s);
        if (!link->start()) {
            link.reset();
            return false;
        }
        application.clientDriver.store(link.get());
        return true;
    }

    void stopLink()
    {
        if (!link)
            return;
        application.clientDriver.store(nullptr);
        link->stop();
        link.reset();
    }

    void use(uint16_t connectionId, uint32_t address)
    {
        QualifiedAddressPayload p;
        p.address = address;
        p.connectionId = connectionId;
        postEvent<EVT_ID_USE_DEVICE_REQUEST>(appObject(), p);
    }

    device_test::VhciControl& driver() { return standIn.driver(); }
    std::string status() { return standIn.status(); }
    std::string journal() { return standIn.journal(); }
    std::string deviceLine(int local) { return standIn.deviceLine(local); }
    bool deviceReady(int local, std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return standIn.deviceReady(local, timeout);
    }
    bool deviceGone(int local, std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return standIn.deviceGone(local, timeout);
    }

    ts::CoreTestApplication application;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<WindowsClientDriver> link;
    StandInDriver standIn;
};

// The lines of a text that contain the fragment, in order.
inline std::vector<std::string> linesWith(const std::string& text, const std::string& fragment)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(fragment) != std::string::npos)
            found.push_back(line);
    return found;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace end_to_end
