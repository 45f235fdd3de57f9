// The simulated USB server as a hub with devices, in a process of its own:
// logs clients in, answers pings, announces its devices, answers use and
// stop-using requests and runs each device's USB traffic (enumeration, bulk,
// isochronous).
//
//   usbhub [--port N] [--bind ADDRESS] [--name NAME] [--serial TEXT]
//          [--devices K] [--first-address A] [--product TEXT]
//          [--ready-file FILE] [--lifetime SECONDS] [--journal FILE]
//          [--requests FILE]
//
// Devices get the addresses A, A+1, ... (default 7), vendor id 0x1234,
// product ids 0x5678, 0x5679, ..., and the product strings "<TEXT> 1",
// "<TEXT> 2", ... (default "Test Widget"; a single device is just "<TEXT>").
// Prints "LISTENING <port>" once it listens (and writes the port to the
// ready file). With --journal, the first 4096 USB requests are written to
// the file, one line each: "usb type=<t> address=<a> context=<40 hex digits>".
// With --requests, every use request, port-power request, device command
// and device password the client sends is a line of the file, with the
// hub's own monotonic clock in milliseconds:
//   "bind address=<a> ms=<t>", "power address=<a> on=<0|1> ms=<t>",
//   "command address=<a> text=<text> ms=<t>",
//   "password address=<a> digest=<32 hex digits> ms=<t>"
// (a device password is answered like a use request of the device).
// Commands on standard input, one per line:
//   drop    reset the current client's connection
//   bind-status <address> <status>
//           answer later use requests for the device with that status word
//           (1 binds; -1, -4, -7, -8, ... refuse)
//   announce-refused on|off
//           follow every refused use request with the device's announcement
//           (free), as some servers do
//   announce <address> <state> [mine|other]
//           announce the device again with that state byte, bound to this
//           client, another client or (without a third word) nobody
//   ask-use <address> [count]
//           ask the client to use the device (the server's own use request),
//           count times in a row (once without a count)
//   kick <address>
//           tell the client another client took the device (unbind status 2)
//   stats   prints "STATS sessions=<n> control=<n> bulk=<n> iso=<n> in=<bytes> out=<bytes>
//           binds=<n> unbinds=<n>" (one line)
//   quit    stop (SIGTERM, SIGINT and the lifetime stop too)

#include "LoginScript.h"
#include "SimHub.h"
#include "SimServer.h"
#include "SimUsbBus.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int)
{
    stopSignal = 1;
}

struct Options {
    int port = 0;
    std::string bind = "127.0.0.1";
    std::string name = "SimHub";
    std::string serial = "SIM-0001";
    int devices = 2;
    uint32_t firstAddress = 7;
    std::string product = "Test Widget";
    std::string readyFile;
    int lifetime = 60;
    std::string journal;
    std::string requests;
};

bool parseArguments(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        if (arg == "--port")
            o.port = std::atoi(value.c_str());
        else if (arg == "--bind")
            o.bind = value;
        else if (arg == "--name")
            o.name = value;
        else if (arg == "--serial")
            o.serial = value;
        else if (arg == "--devices")
            o.devices = std::atoi(value.c_str());
        else if (arg == "--first-address")
            o.firstAddress = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (arg == "--product")
            o.product = value;
        else if (arg == "--ready-file")
            o.readyFile = value;
        else if (arg == "--lifetime")
            o.lifetime = std::atoi(value.c_str());
        else if (arg == "--journal")
            o.journal = value;
        else if (arg == "--requests")
            o.requests = value;
        else
            return false;
    }
    return o.port >= 0 && o.port <= 65535 && o.devices >= 0 && o.devices <= 240 && o.lifetime > 0;
}

void addDevices(const Options& o, simserver::SimHub& hub, simserver::SimUsbBus& bus)
{
    for (int i = 0; i < o.devices; ++i) {
        simserver::UsbIdentity usb;
        usb.idProduct = static_cast<uint16_t>(usb.idProduct + i);
        usb.product = o.devices == 1 ? o.product : o.product + " " + std::to_string(i + 1);
        usb.serial = "SN-" + std::to_string(1000 + i);
        simserver::SimDevice announced;
        announced.idVendor = usb.idVendor;
        announced.idProduct = usb.idProduct;
        announced.vendor = usb.manufacturer;
        announced.product = usb.product;
        announced.serial = usb.serial;
        announced.address = o.firstAddress + static_cast<uint32_t>(i);
        announced.numConfigurations = 1;
        announced.numInterfaces = 1;
        announced.interfaceClass = 0xFF;
        hub.addDevice(announced);
        bus.addDevice(announced.address, usb);
    }
}

// Writes the first requests to the journal file; the bus calls it on the
// sessions' reader threads.
class RequestJournal {
public:
    explicit RequestJournal(const std::string& path) : out(path, std::ios::trunc) { }
    void write(const simserver::SimMessage& m)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!out || written >= 4096)
            return;
        ++written;
        char line[160];
        int n = std::snprintf(line, sizeof line, "usb type=%u address=%u context=", m.type, m.address);
        for (uint8_t b : m.context)
            n += std::snprintf(line + n, sizeof line - size_t(n), "%02x", b);
        out << line << std::endl;
    }

private:
    std::mutex lock;
    std::ofstream out;
    int written = 0;
};

// Writes the client's port-power, device-command and device-password
// requests to the requests file; the hub calls it on the sessions' threads.
class RequestLog {
public:
    explicit RequestLog(const std::string& path) : out(path, std::ios::trunc) { }
    void write(const simserver::SimMessage& m)
    {
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        std::ostringstream line;
        const std::vector<uint8_t>& p = m.payload;
        if (m.type == 25) {
            line << "bind address=" << m.address;
        } else if (m.type == 48) {
            const unsigned on = p.empty() ? 0u : p[0];
            line << "power address=" << m.address << " on=" << on;
        } else if (m.type == 47) {
            std::string text(p.begin(), p.end());
            text = text.substr(0, text.find('\0'));
            line << "command address=" << m.address << " text=" << text;
        } else {
            std::string digest(p.begin(), p.begin() + std::min<size_t>(p.size(), 32));
            line << "password address=" << m.address << " digest=" << digest;
        }
        line << " ms=" << ms;
        std::lock_guard<std::mutex> guard(lock);
        if (out && written < 4096) {
            ++written;
            out << line.str() << std::endl;
        }
    }

private:
    std::mutex lock;
    std::ofstream out;
    int written = 0;
};

bool announceState(const std::string& line, simserver::SimHub& hub)
{
    std::istringstream in(line.substr(std::string("announce").size()));
    unsigned long address = 0;
    unsigned state = 0;
    std::string holder;
    if (!(in >> address >> state) || state > 255)
        return false;
    in >> holder;
    const simserver::SimHub::Holder who = holder == "mine" ? simserver::SimHub::Holder::ThisClient
        : holder == "other"                                ? simserver::SimHub::Holder::OtherClient
                                                           : simserver::SimHub::Holder::None;
    return hub.announceState(static_cast<uint32_t>(address), static_cast<uint8_t>(state), who);
}

// The server's own request that the client use a device, sent `count`
// times (once when no count is given).
bool askUse(const std::string& line, simserver::SimHub& hub)
{
    std::istringstream in(line.substr(std::string("ask-use").size()));
    unsigned long address = 0;
    if (!(in >> address))
        return false;
    unsigned long count = 1;
    in >> count;
    for (unsigned long i = 0; i < count; ++i)
        if (!hub.sendUseDevice(static_cast<uint32_t>(address)))
            return false;
    return true;
}

bool kick(const std::string& line, simserver::SimHub& hub)
{
    std::istringstream in(line.substr(std::string("kick").size()));
    unsigned long address = 0;
    return (in >> address) && hub.kick(static_cast<uint32_t>(address));
}

void printStats(simserver::SimServer& server, simserver::SimHub& hub, simserver::SimUsbBus& bus)
{
    simserver::UsbCounters c = bus.counters();
    std::printf("STATS sessions=%d control=%llu bulk=%llu iso=%llu in=%llu out=%llu binds=%zu unbinds=%zu\n",
                server.sessionCount(), static_cast<unsigned long long>(c.control),
                static_cast<unsigned long long>(c.bulk), static_cast<unsigned long long>(c.iso),
                static_cast<unsigned long long>(c.bytesIn), static_cast<unsigned long long>(c.bytesOut),
                hub.bindRequests(), hub.unbindRequests());
    std::fflush(stdout);
}

bool setBindStatus(const std::string& line, simserver::SimHub& hub)
{
    std::istringstream in(line.substr(std::string("bind-status").size()));
    unsigned long address = 0;
    long status = 0;
    if (!(in >> address >> status))
        return false;
    hub.setBindStatus(static_cast<uint32_t>(address), static_cast<int32_t>(status));
    std::printf("OK bind-status\n");
    return true;
}

// One command; false when the program is to end.
bool runCommand(const std::string& line, simserver::SimServer& server, simserver::SimHub& hub,
                simserver::SimUsbBus& bus)
{
    if (line == "quit")
        return false;
    if (line.rfind("bind-status ", 0) == 0) {
        if (!setBindStatus(line, hub))
            std::printf("ERROR bind-status <address> <status>\n");
    } else if (line.rfind("announce ", 0) == 0) {
        std::printf(announceState(line, hub) ? "OK announce\n" : "ERROR announce <address> <state> [mine|other]\n");
    } else if (line.rfind("ask-use ", 0) == 0) {
        std::printf(askUse(line, hub) ? "OK ask-use\n" : "ERROR ask-use <address> [count]\n");
    } else if (line.rfind("kick ", 0) == 0) {
        std::printf(kick(line, hub) ? "OK kick\n" : "ERROR kick <address>\n");
    } else if (line == "drop")
        server.closeAbruptly();
    else if (line == "stats")
        printStats(server, hub, bus);
    else if (line == "announce-refused on" || line == "announce-refused off") {
        hub.setAnnounceRefused(line == "announce-refused on");
        std::printf("OK announce-refused\n");
    } else if (!line.empty())
        std::printf("ERROR unknown command\n");
    std::fflush(stdout);
    return true;
}

// Reads commands until quit, end of input, a signal or the lifetime.
void commandLoop(const Options& o, simserver::SimServer& server, simserver::SimHub& hub, simserver::SimUsbBus& bus)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.lifetime);
    std::string pending;
    char buffer[512];
    bool input = true;
    while (!stopSignal && std::chrono::steady_clock::now() < deadline) {
        // Without input (started in the background) only a signal or the
        // lifetime ends it.
        pollfd in{input ? STDIN_FILENO : -1, POLLIN, 0};
        int ready = ::poll(&in, 1, 100);
        if (ready <= 0)
            continue;
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input = false;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!runCommand(line, server, hub, bus))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: usbhub [--port N] [--bind ADDRESS] [--name NAME] [--serial TEXT] "
                     "[--devices K] [--first-address A] [--product TEXT] [--ready-file FILE] "
                     "[--lifetime SECONDS]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    simserver::SimServer server;
    server.setKeepRawBytes(false);
    server.setKeepMessages(false);
    simserver::HubIdentity identity;
    identity.name = options.name;
    identity.serial = options.serial;
    simserver::SimUsbBus bus;
    std::unique_ptr<RequestJournal> journal;
    if (!options.journal.empty()) {
        journal = std::make_unique<RequestJournal>(options.journal);
        bus.setObserver([&journal](const simserver::SimMessage& m) { journal->write(m); });
    }
    int status = 0;
    {
        simserver::SimHub hub(server, identity);
        std::unique_ptr<RequestLog> requests;
        if (!options.requests.empty()) {
            requests = std::make_unique<RequestLog>(options.requests);
            hub.setRequestObserver([&requests](const simserver::SimMessage& m) { requests->write(m); });
        }
        addDevices(options, hub, bus);
        bus.attach(server);
        if (!server.start(static_cast<uint16_t>(options.port), options.bind)) {
            std::fprintf(stderr, "cannot listen on %s:%d: %s\n", options.bind.c_str(), options.port,
                         std::strerror(errno));
            status = 1;
        } else {
            std::printf("LISTENING %u\n", server.port());
            std::fflush(stdout);
            if (!options.readyFile.empty())
                std::ofstream(options.readyFile) << server.port() << "\n";
            commandLoop(options, server, hub, bus);
        }
        server.stop();
        bus.detach(server);
    }
    return status;
}
