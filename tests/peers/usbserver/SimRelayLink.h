#pragma once
// One relayed connection of the simulated server: the client's side (a
// socket the relay accepted or dialled, optionally with the relay as the
// TLS server on it) and the simulated server's side (a plain loopback
// connection to SimServer). One thread runs the TLS handshake and then
// moves bytes both ways, so the TLS context is only ever used by it.

#include "SimTlsConfig.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace simserver {

struct LinkInfo {
    bool tls = false;
    bool handshakeDone = false;
    int handshakeError = 0;    // the TLS library's code when the handshake failed
    std::string clientSubject; // subject of the client's certificate, when it sent one
    bool clientClosed = false; // the client ended the connection
    bool ended = false;        // the relay thread has finished
};

class SimRelayLink {
public:
    static constexpr std::chrono::seconds HandshakeLimit{10};

    // Takes both sockets over. tls: null for a plain relay.
    SimRelayLink(int clientSide, int serverSide, const SimTlsConfig* tls);
    ~SimRelayLink();
    SimRelayLink(const SimRelayLink&) = delete;
    SimRelayLink& operator=(const SimRelayLink&) = delete;

    bool start();
    // Ends the relay (abruptly) and joins its thread.
    void stop();
    LinkInfo info();

private:
    void run();
    bool handshake();
    bool pump();
    bool clientToServer();
    bool serverToClient();
    bool writeClient(const unsigned char* data, size_t size);
    bool waitFor(int fd, short events, int timeoutMs);
    void finish();

    int client;
    int server;
    int wakeRead = -1;
    int wakeWrite = -1;
    const SimTlsConfig* tlsConfig;
    mbedtls_ssl_context ssl;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex infoMutex;
    LinkInfo state;
};

} // namespace simserver
