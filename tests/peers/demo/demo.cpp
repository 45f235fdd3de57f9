// Runs the engine core against a simulated server and prints what happens:
// the server is found through the manual server list, the stand-in driver is
// installed and loaded, one device is used and enumerated through the
// client, then stopped, and the engine shuts down through its event chain.
//
//   zr-demo --port <server port> [--timeout <seconds>]
//
// Exit status 0 when every step happened, 1 otherwise. Its state (settings,
// platform root with the stand-in driver) lives in a temporary folder that
// it removes at the end.

#include "contract/ConfigKeys.h"
#include "engine/LocalApplication.h"
#include "drivers/DriverInstaller.h"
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

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <ftw.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exists so that wxWidgets has an application object to queue events on. No wxWidgets main loop
// runs here: events are handled while pumpUntil pumps them.
class DemoConsoleApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::printf("demo: ");
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

// Delivers queued events on the calling thread, then tests the condition, until it holds or time
// runs out. The Observer's handlers therefore run inside this call and its plain fields need no
// lock. The condition is tested before the clock, so even a zero timeout gives one round of events
// and one check.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        appObject()->ProcessPendingEvents();
        // The toolkit keeps the records of other threads until the main
        // thread flushes them, which no idle loop does here.
        wxLog::FlushActive();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The states are bits that may be set together, so the furthest stage is tested first: a value
// with both the connected and logged-in bits reads "logged in". Closed is compared as a whole
// value instead.
const char* stateText(int32_t state)
{
    if (state == ConnectionEvent::StateClosed)
        return "closed";
    if (state & ConnectionEvent::StateLoggedIn)
        return "logged in";
    if (state & ConnectionEvent::StateConnected)
        return "connected";
    if (state & ConnectionEvent::StateConnecting)
        return "connecting";
    return "unknown";
}

// Prints the engine's events as they pass and remembers what the steps wait for.
class Observer {
public:
    Observer()
        : bindings(this,
                   {onEvent<EVT_ID_CONNECTION_EVENT>(&Observer::onConnection),
                    onEvent<EVT_ID_DEVICE_EVENT>(&Observer::onDevice), onEvent<EVT_ID_BIND_ACK>(&Observer::onBindAck),
                    onEvent<EVT_ID_SHUTDOWN>(&Observer::onShutdown)})
    { }

    // Zero until some connection has logged in; findServer waits for it to change.
    uint16_t connectionId = 0;
    // One entry for each pair of address and connection id, in order of arrival.
    std::vector<DeviceEvent> devices;
    bool bound = false;
    // Stays -1 until an answer comes; useDevice accepts only 0.
    int32_t bindResult = -1;
    bool shutDown = false;

private:
    void onConnection(wxThreadEvent& e, const ConnectionEvent& c)
    {
        // Skip lets the event go on to other handlers bound to it; without it, observing would
        // swallow what the engine has to handle. The other handlers here do the same.
        e.Skip();
        // The temporary string behind c_str() lives until the end of the whole statement, so it is
        // still valid while say prints it.
        say("connection %u to %s:%d: %s%s", c.connectionId, static_cast<const char*>(c.host.utf8_str()), c.port,
            stateText(c.state), c.serverName.empty() ? "" : (" (" + c.serverName.utf8_string() + ")").c_str());
        if (c.state & ConnectionEvent::StateLoggedIn)
            connectionId = c.connectionId;
    }
    void onDevice(wxThreadEvent& e, const DeviceEvent& d)
    {
        e.Skip();
        say("device found: %s.%u  %04x:%04x  \"%s\" \"%s\"%s", static_cast<const char*>(d.serverName.utf8_str()),
            d.address, d.idVendor, d.idProduct, static_cast<const char*>(d.vendor.utf8_str()),
            static_cast<const char*>(d.product.utf8_str()), (d.state & DeviceEvent::StateInUse) ? " (in use)" : "");
        // A device announced again is printed but not stored twice, because findServer counts the
        // entries to decide that two devices are there.
        for (const DeviceEvent& known : devices)
            if (known.address == d.address && known.connectionId == d.connectionId)
                return;
        devices.push_back(d);
    }
    void onBindAck(wxThreadEvent& e, const BindAckEvent& b)
    {
        e.Skip();
        // Set for a failed result too, so that the wait in useDevice ends at once and the result
        // code decides.
        bound = true;
        bindResult = b.resultCode;
        say("device %u bound: result %d", b.address, b.resultCode);
    }
    void onShutdown(wxThreadEvent& e)
    {
        e.Skip();
        shutDown = true;
    }

    // Last, so that it is unbound before what its handlers fill goes.
    EventBindings bindings;
};

// Returns the status line of one local address, or an empty string when the driver lists no such
// device. The space after the number keeps device 1 from matching "device 10". If no newline
// follows, the rest of the text is taken.
std::string driverDeviceLine(device_test::VhciControl& control, int local)
{
    std::string status = control.text("STATUS");
    auto at = status.find("device " + std::to_string(local) + " ");
    return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
}

// A "key=value" field of the driver's device line (quoted texts whole).
std::string field(const std::string& line, const std::string& key)
{
    // The leading space makes the key match only as a whole word. For "vid" in " vid=1234
    // pid=5678", the offset moves 3 + 2 characters from the space to the "1", and the value ends
    // before the next space.
    auto at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return std::string();
    at += key.size() + 2;
    // A quoted value may contain spaces, so it runs to the closing quote and is returned with both
    // quotes.
    if (at < line.size() && line[at] == '"') {
        auto end = line.find('"', at + 1);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    return line.substr(at, line.find(' ', at) - at);
}

// Callback for nftw: a non-zero result from remove ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

struct Options {
    int port = 0;
    int timeout = 20;
};

bool parseArguments(int argc, char** argv, Options& o)
{
    // Arguments are read as name and value pairs. A name without a value is not seen by the loop
    // but makes argc even, as in "--port 5000 --timeout" with argc 4, and the final check refuses
    // it. Text that is no number becomes 0 and fails the range checks.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--port")
            o.port = std::atoi(argv[i + 1]);
        else if (arg == "--timeout")
            o.timeout = std::atoi(argv[i + 1]);
        else
            return false;
    }
    return argc % 2 == 1 && o.port > 0 && o.port < 65536 && o.timeout > 0;
}

// The steps of the demonstration on a ready engine; true when all happened.
class Demo {
public:
    // The time budget starts here and is shared by all steps, not granted to each.
    Demo(LocalApplication& engine, int port, std::chrono::seconds budget)
        : engine(engine), port(port), deadline(Clock::now() + budget)
    { }

    // Stops at the first step that fails, since later steps use the link, control channel, device
    // and local address left by earlier ones.
    bool run() { return findServer() && loadDriver() && useDevice() && stopDevice(); }

    // The shutdown chain: driver link (35), connections (32), lookups (33), teardown (34).
    bool shutDown()
    {
        // Without a loaded link the chain is entered one stage later, at the connections.
        if (link) {
            postEvent<EVT_ID_DRIVER_SHUTDOWN>(appObject());
            // Tells the destructor not to call stop on the link again.
            linkStopped = true;
        } else {
            postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
        }
        // Has its own ten seconds, so an orderly shutdown is still possible after the steps have
        // used up their budget.
        bool done = pumpUntil([&] { return observer.shutDown; }, std::chrono::seconds(10));
        say(done ? "shut down: driver link stopped, connections closed, lookups stopped"
                 : "shutdown chain did not finish");
        return done;
    }

    ~Demo()
    {
        engine.deviceUse.clientDriver.store(nullptr);
        if (link && !linkStopped)
            link->stop();
        link.reset();
        engine.connectionManager = nullptr;
        manager.reset();
        platform::stopStandInDriver(true);
    }

private:
    // Never negative; at zero, pumpUntil still makes one check.
    std::chrono::milliseconds left() const
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
    }

    bool findServer()
    {
        say("looking for the server 127.0.0.1:%d from the manual server list", port);
        // The manager gets the address of the driver slot, not a driver, so it can be created
        // before loadDriver fills the slot.
        manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
        engine.connectionManager = manager.get();
        if (!pumpUntil([&] { return observer.connectionId != 0 && observer.devices.size() >= 2; }, left())) {
            say("the server or its devices were not found");
            return false;
        }
        // The condition never holds, so this just pumps events for 200 ms to let further device
        // announcements arrive before the count is printed.
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        say("%zu devices found", observer.devices.size());
        return true;
    }

    bool loadDriver()
    {
        say("loading the driver link (installs and starts the stand-in driver)");
        link = std::make_unique<WindowsClientDriver>(&engine, false);
        if (!link->start()) {
            say("the driver could not be loaded");
            // An empty link makes shutDown start with the connections and keeps the destructor
            // from stopping a link that never started.
            link.reset();
            return false;
        }
        // Published only after a successful start, so the engine is not handed a link that failed
        // to load.
        engine.deviceUse.clientDriver.store(link.get());
        say("driver loaded, version %u", link->getDriverVersion());
        platform::ChannelInterface record;
        platform::DeviceRegistry::readInterface(platform::driverFlavour(true).channelGuid, &record);
        control = std::make_unique<device_test::VhciControl>(record.controlPath);
        // The later steps read the driver's status through this channel, so the step fails without
        // it.
        return control->connected();
    }

    bool useDevice()
    {
        // A copy, so later growth of the observer's list cannot invalidate it. The list is not
        // empty, because findServer has succeeded.
        device = observer.devices.front();
        say("using device %u of connection %u", device.address, device.connectionId);
        QualifiedAddressPayload p;
        p.address = device.address;
        p.connectionId = device.connectionId;
        postEvent<EVT_ID_USE_DEVICE_REQUEST>(appObject(), p);
        if (!pumpUntil([&] { return observer.bound; }, left()) || observer.bindResult != 0) {
            say("the device was not bound");
            return false;
        }
        // The local address is given when the bind answer goes to the driver.
        pumpUntil([&] { return (local = link->findLocalAddress(device.address, device.connectionId)) != 0; }, left());
        std::string line;
        // A failed state also ends the wait, to save the remaining time, so the state must be
        // tested again below. The last line read stays in the outer variable for printing.
        bool ready = pumpUntil(
            [&] {
                line = driverDeviceLine(*control, local);
                return line.find("state=ready") != std::string::npos || line.find("state=failed") != std::string::npos;
            },
            left());
        say("the driver shows: %s", line.empty() ? "(nothing)" : line.c_str());
        if (!ready || line.find("state=ready") == std::string::npos)
            return false;
        say("enumerated at local address %d: vendor %s, product %s, product string %s", local,
            field(line, "vid").c_str(), field(line, "pid").c_str(), field(line, "product").c_str());
        return true;
    }

    bool stopDevice()
    {
        say("stopping device %u", device.address);
        QualifiedAddressPayload p;
        p.address = device.address;
        p.connectionId = device.connectionId;
        postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(appObject(), p);
        // The proof is the driver's own status: the line for the local address has to disappear.
        bool gone = pumpUntil([&] { return driverDeviceLine(*control, local).empty(); }, left());
        say(gone ? "device stopped: the driver no longer has it" : "the device was not stopped");
        return gone;
    }

    LocalApplication& engine;
    const int port;
    const Clock::time_point deadline;
    // Constructed with the Demo, before findServer creates the manager, so its handlers are bound
    // before the first connection event.
    Observer observer;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<WindowsClientDriver> link;
    std::unique_ptr<device_test::VhciControl> control;
    DeviceEvent device;
    // Zero means that no local address has been assigned yet.
    int local = 0;
    bool linkStopped = false;
};

int runDemo(const Options& options, const std::string& folder)
{
    ::setenv("ZR_PLATFORM_ROOT", (folder + "/platform").c_str(), 1);
    LocalApplication engine(appObject());
    // The path must be set before the configuration is loaded from it.
    engine.configPath = folder + "/zrui-demo.ini";
    engine.initializeAndLoadConfig();
    DriverInstaller installer(engine);
    engine.driverInstallation = &installer;
    engine.useUsb3Driver = true;
    engine.redirectFile = folder + "/response.txt";
    // With automatic search off, the server can only come from the manual list. Both settings must
    // be written before the Demo creates the connection manager.
    engine.configWriteBool(cfg::AutoFind, false);
    engine.configWriteString(cfg::ManualHubs.path, wxString::Format("127.0.0.1:%d", options.port));
    bool ok = false;
    {
        // The block destroys the Demo, and with it the manager and link, before the configuration
        // is closed.
        Demo demo(engine, options.port, std::chrono::seconds(options.timeout));
        ok = demo.run();
        // shutDown stands on the left so that it runs even when a step has failed.
        ok = demo.shutDown() && ok;
    }
    engine.closeConfig();
    say(ok ? "finished" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: zr-demo --port <server port> [--timeout <seconds>]\n");
        return 2;
    }
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/zr-demo-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    // Set before wxEntryStart, which then uses this object instead of making its own;
    // wxEntryCleanup deletes it.
    wxApp::SetInstance(new DemoConsoleApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    // The engine's own warnings and errors show; its chatter does not.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    int status = runDemo(options, pattern);
    // Comes after runDemo has returned, because the engine destroyed there works with the
    // application object.
    wxEntryCleanup();
    ::nftw(pattern, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
