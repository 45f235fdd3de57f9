#pragma once
// Puts the simulated server behind TLS and lets it dial out. Every client
// connection the relay holds is relayed to a SimServer on a loopback port,
// which therefore scripts and records the traffic as usual:
//
//   simserver::SimServer server;  server.start();
//   simserver::SimRelay relay(server.port());
//   relay.useTls({"server.crt", "server.key"});   // the relay is the TLS server
//   relay.listen();                               // the client calls relay.port()
//   relay.dial("127.0.0.1", 17624);               // or: the server calls the client
//
// Without useTls the relay passes bytes through unchanged (a plain dial-out).
// Thread-safe; stop (or the destructor) ends every link and joins its thread.

#include "SimRelayLink.h"
#include "SimTlsConfig.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simserver {

class SimRelay {
public:
    explicit SimRelay(uint16_t serverPort);
    ~SimRelay();
    SimRelay(const SimRelay&) = delete;
    SimRelay& operator=(const SimRelay&) = delete;

    // Links made from now on are TLS with this identity. False when a file
    // does not load (the reason in tlsError()).
    bool useTls(const TlsIdentity& identity);
    std::string tlsError();

    // Accepts clients on 127.0.0.1 (port 0: any free port).
    bool listen(uint16_t port = 0);
    uint16_t port() const { return boundPort; }
    // Connects to the client at host:port and relays that connection.
    bool dial(const std::string& host, uint16_t port);

    // Until `count` links have finished their handshake (or, plain, started).
    bool waitForLinks(int count, std::chrono::milliseconds timeout);
    // Until some link has ended its handshake with a failure.
    bool waitForHandshakeFailure(std::chrono::milliseconds timeout);
    // Until every link has ended.
    bool waitForAllEnded(std::chrono::milliseconds timeout);
    std::vector<LinkInfo> links();

    void stop();

private:
    void acceptLoop();
    bool addLink(int clientSide);
    int connectToServer();
    template <class Predicate>
    bool waitUntil(std::chrono::milliseconds timeout, Predicate predicate);

    uint16_t serverPort;
    std::vector<std::unique_ptr<SimTlsConfig>> configs;
    const SimTlsConfig* tls = nullptr;
    std::string failure;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    uint16_t boundPort = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    std::mutex linksMutex;
    std::vector<std::unique_ptr<SimRelayLink>> relays;
};

} // namespace simserver
