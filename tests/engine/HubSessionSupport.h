#pragma once
// An engine with its handlers bound, connected over TCP to simulated hubs
// (each a usbhub process that logs the port-power, device-command and
// device-password requests it receives), and the reads and writes of
// configuration keys that the engine makes. Use requests (58) are held back
// unless a test lets them through to a real bind.

#include "tests/engine/DeviceUseSupport.h"
#include "tests/core/EndToEndFixture.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "tests/support/engine/TestEngine.h"
#include "tests/support/ThreadWaits.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace hub_session {

using namespace end_to_end;
using namespace device_use;

// Until the hub has run every command written to it so far: it reads its
// commands in order on one thread, so the answer to a "stats" written after
// them comes once they have run. One asking that times out leaves its answer
// to the next.
inline bool commandsRun(HubProcess& hub)
{
    return ts::waitUntil([&] { return !hub.stats().empty(); }, ts::kWaitLimit);
}

// Every configuration key the engine reads or writes, in order.
class KeyRecordingEngine : public testing_support::TestEngine {
public:
    using TestEngine::configReadString;
    bool configReadString(const wxString& key, wxString* value) override
    {
        touched(key);
        return TestEngine::configReadString(key, value);
    }
    bool configReadString(const wxString& key, wxString* value, const wxString& def) override
    {
        touched(key);
        return TestEngine::configReadString(key, value, def);
    }
    bool configWriteString(const wxString& key, const wxString& value) override
    {
        touched(key);
        return TestEngine::configWriteString(key, value);
    }
    // The keys touched that contain the fragment.
    std::vector<std::string> keysWith(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> found;
        for (const std::string& key : keys)
            if (key.find(fragment) != std::string::npos)
                found.push_back(key);
        return found;
    }
    void forgetKeys()
    {
        std::lock_guard<std::mutex> guard(lock);
        keys.clear();
    }
    std::string configText() { return readFile(configFilePath().utf8_string()); }

private:
    void touched(const wxString& key)
    {
        std::lock_guard<std::mutex> guard(lock);
        keys.push_back(key.utf8_string());
    }
    std::mutex lock;
    std::vector<std::string> keys;
};

// Consumes use requests while it holds: bound after the engine, so it runs
// before the engine's own handler of 58.
class UseHold {
public:
    UseHold() = default;
    UseHold(const UseHold&) = delete;
    UseHold& operator=(const UseHold&) = delete;
    bool holding = true;

private:
    void onUse(wxThreadEvent& event, const QualifiedAddressPayload&) { event.Skip(!holding); }

    EventBindings bindings{this, {onEvent<EVT_ID_USE_DEVICE>(&UseHold::onUse)}};
};

// One simulated hub and its request log.
struct Hub {
    Hub(const ts::TempDir& dir, const std::string& serial, const std::string& name, int devices)
        : requestsFile(dir.file("requests-" + std::to_string(std::hash<std::string>()(serial + name)))),
          process(std::vector<std::string>{"--serial", serial, "--name", name, "--devices", std::to_string(devices),
                                           "--lifetime", "120", "--requests", requestsFile})
    {
        port = process.waitListening();
    }
    // Writes a command and waits until the hub has run it.
    bool command(const std::string& line) { return process.command(line) && commandsRun(process); }
    // The lines of the request log that begin with the kind ("power", ...).
    std::vector<std::string> requests(const std::string& kind) const
    {
        return linesWith(readFile(requestsFile), kind + " ");
    }
    std::string requestsFile;
    HubProcess process;
    uint16_t port = 0;
};

// "ms=<t>" of a request line.
inline long long requestTime(const std::string& line)
{
    size_t at = line.rfind(" ms=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 4));
}

class HubSession {
public:
    // The hubs' devices get the addresses 7, 8, ... with vendor id 0x1234
    // and product ids 0x5678, 0x5679, ...
    static constexpr uint32_t kFirst = 7;
    static constexpr uint16_t kVendor = 0x1234;
    static constexpr uint16_t kProduct = 0x5678;

    HubSession()
    {
        engine.useUsb3Driver = true;
        engine.redirectFile = engine.folder().file("response.txt");
        engine.configWriteBool(cfg::AutoFind, false);
        engine.configWriteInt(cfg::PingInterval.path, 1, true);
    }
    ~HubSession() { stop(); }
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    // Starts the hubs ({serial, name, devices} each), connects and waits
    // until every device is announced; false when something did not come.
    bool start(const std::vector<std::tuple<std::string, std::string, int>>& hubs)
    {
        std::string list;
        for (const auto& h : hubs) {
            servers.push_back(std::make_unique<Hub>(engine.folder(), std::get<0>(h), std::get<1>(h), std::get<2>(h)));
            if (servers.back()->port == 0)
                return false;
            list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(servers.back()->port);
        }
        engine.configWriteString(cfg::ManualHubs.path, wxString::FromUTF8(list));
        manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
        engine.connectionManager = manager.get();
        for (size_t i = 0; i < hubs.size(); ++i) {
            const std::string& serial = std::get<0>(hubs[i]);
            if (!ts::pumpUntil([&] { return seen.loggedIn(serial) != 0; }, ts::kWaitLimit))
                return false;
            connectionIds.push_back(seen.loggedIn(serial));
            const uint32_t last = kFirst + static_cast<uint32_t>(std::get<2>(hubs[i])) - 1;
            if (std::get<2>(hubs[i]) > 0 &&
                !ts::pumpUntil([&] { return seen.announced(connectionIds.back(), last); }, ts::kWaitLimit))
                return false;
        }
        // What the announcements' handling posted is delivered before a test
        // starts counting.
        return ts::pumpPosted();
    }

    void stop()
    {
        engine.deviceUse.stopDelayedWork();
        engine.deviceUse.releaseClientDriver();
        engine.connectionManager = nullptr;
        manager.reset();
        ts::pumpPosted();
        servers.clear();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }

    Hub& hub(size_t i = 0) { return *servers.at(i); }
    uint16_t connection(size_t i = 0) const { return connectionIds.at(i); }

    // Announces the device again and waits until the engine has seen it.
    bool announce(uint32_t address, int state, const std::string& holder = std::string(), size_t server = 0)
    {
        const size_t before = seen.devices.size();
        hub(server).command("announce " + std::to_string(address) + " " + std::to_string(state) +
                            (holder.empty() ? "" : " " + holder));
        return ts::pumpUntil([&] { return seen.devices.size() > before; }, ts::kWaitLimit);
    }

    // A request for one device of the server, as its id declares it.
    template <int Id>
    void post(uint32_t address, size_t server = 0)
    {
        postEvent<Id>(appObject(), qualified(address, connection(server)));
    }

    // Until whatever the engine was to send the hub on what was posted so
    // far has reached it: a device command (logged by the hub, acted on by
    // nobody) is sent behind it on the same connection, and waited for in
    // the hub's log. A request that must not be sent is counted after this.
    bool sentToHub(size_t server = 0)
    {
        const std::string marker = "marker-" + std::to_string(++markers);
        AddressConnIdStringPayload command;
        command.address = kFirst;
        command.connectionId = connection(server);
        command.string = wxString::FromUTF8(marker);
        postEvent<EVT_ID_CUSTOM_DEVICE_EVENT>(appObject(), command);
        const std::string logged = " text=" + marker + " ms=";
        return ts::pumpUntil(
            [&] {
                for (const std::string& line : hub(server).requests("command"))
                    if (line.find(logged) != std::string::npos)
                        return true;
                return false;
            },
            ts::kWaitLimit);
    }

    KeyRecordingEngine engine;
    BoundHandlers bound{engine};
    EngineEvents seen;
    UseHold useHold;
    EventRecorder events{EVT_ID_USE_DEVICE,
                         EVT_ID_DEVICE_EVENT,
                         EVT_ID_USE_DEVICE_REQUEST,
                         EVT_ID_STOP_USING_DEVICE_REQUEST,
                         EVT_ID_UNBIND_ACK,
                         EVT_ID_TOGGLE_AUTO_USE_HUB,
                         EVT_ID_REQUEST_DEVICE_PASSWORD,
                         EVT_ID_SEND_DEVICE_PASSWORD,
                         EVT_ID_PORT_POWER_REQUEST,
                         EVT_ID_DEVICE_COMMAND_REQUEST,
                         EVT_ID_REMOVE_DEVICE_HOOK};
    std::vector<std::unique_ptr<Hub>> servers;
    std::unique_ptr<ConnectionManager> manager;
    StandInDriver standIn;
    std::vector<uint16_t> connectionIds;
    int markers = 0;
};

} // namespace hub_session
