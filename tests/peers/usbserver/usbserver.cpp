// The simulated USB server as a program, for end-to-end runs in a separate
// process and for demonstrations.
//
//   usbserver [--port N] [--bind ADDRESS] [--echo] [--compression auto|never|always]
//
// Prints "LISTENING <port>" once it listens, then one line per message it
// receives ("RECEIVED type=<t> address=<a> payload=<n>").
// Commands on standard input, one per line:
//   send <type> [<payload hex>]   one message to the current client
//   raw <hex>                     bytes as they are
//   close                         graceful close of the current client
//   reset                         abrupt close (the client sees a reset)
//   quit                          stop (end of input stops too)

#include "SimServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int)
{
    stopSignal = 1;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (!end || *end != '\0')
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

struct Options {
    int port = 0;
    std::string bind = "127.0.0.1";
    bool echo = false;
    simserver::Compression compression = simserver::Compression::Auto;
};

bool parseCompression(const std::string& text, simserver::Compression& out)
{
    if (text == "auto")
        out = simserver::Compression::Auto;
    else if (text == "never")
        out = simserver::Compression::Never;
    else if (text == "always")
        out = simserver::Compression::Always;
    else
        return false;
    return true;
}

bool parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            options.port = std::atoi(argv[++i]);
            if (options.port < 0 || options.port > 65535)
                return false;
        } else if (arg == "--bind" && hasValue) {
            options.bind = argv[++i];
        } else if (arg == "--echo") {
            options.echo = true;
        } else if (arg == "--compression" && hasValue) {
            if (!parseCompression(argv[++i], options.compression))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void printReceived(const simserver::SimMessage& m)
{
    std::printf("RECEIVED type=%u address=%u payload=%zu\n", m.type, m.address, m.payload.size());
    std::fflush(stdout);
}

bool runCommand(simserver::SimServer& server, const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit")
        return false;
    if (command == "close") {
        server.closeGracefully();
    } else if (command == "reset") {
        server.closeAbruptly();
    } else if (command == "send") {
        unsigned type = 0;
        std::string hex;
        in >> type >> hex;
        std::vector<uint8_t> payload;
        if (type > 255 || !parseHex(hex, payload) || !server.send(simserver::SimMessage(uint8_t(type), payload)))
            std::printf("ERROR send\n");
    } else if (command == "raw") {
        std::string hex;
        in >> hex;
        std::vector<uint8_t> bytes;
        if (!parseHex(hex, bytes) || !server.sendRaw(bytes))
            std::printf("ERROR raw\n");
    } else if (!command.empty()) {
        std::printf("ERROR unknown command\n");
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: usbserver [--port N] [--bind ADDRESS] [--echo] "
                     "[--compression auto|never|always]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    simserver::SimServer server;
    server.setCompression(options.compression);
    server.setEcho(options.echo);
    server.setKeepRawBytes(false);
    // Every type prints itself as it arrives, from the first message on: a
    // client may send as soon as it has read the port.
    for (int type = 0; type < 256; ++type) {
        server.setHandler(static_cast<uint8_t>(type), [](const simserver::SimMessage& m) {
            printReceived(m);
            return std::vector<simserver::SimMessage>();
        });
    }
    if (!server.start(static_cast<uint16_t>(options.port), options.bind)) {
        std::fprintf(stderr, "cannot listen on %s:%d: %s\n", options.bind.c_str(), options.port, std::strerror(errno));
        return 1;
    }
    std::printf("LISTENING %u\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (!stopSignal && std::getline(std::cin, line)) {
        if (!runCommand(server, line))
            break;
    }
    server.stop();
    return 0;
}
