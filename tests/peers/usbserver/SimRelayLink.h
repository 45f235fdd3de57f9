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
#include <vector>

#include <sys/types.h>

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
    ssize_t readClient(unsigned char* data, size_t size);
    bool clientToServer();
    bool serverToClient();
    bool waitFor(int fd, short events, int timeoutMs);
    void finish();

    // Bytes taken from one side that the other has not taken yet.
    struct Pending {
        std::vector<unsigned char> data = std::vector<unsigned char>(64 * 1024);
        size_t size = 0;
        size_t done = 0;
        bool empty() const { return done == size; }
        const unsigned char* next() const { return data.data() + done; }
        size_t left() const { return size - done; }
        void filled(ssize_t n)
        {
            done = 0;
            size = n > 0 ? static_cast<size_t>(n) : 0;
        }
        void took(size_t n) { done += n; }
    };

    int client;
    int server;
    Pending toServer;
    Pending toClient;
    bool clientEnded = false;
    bool serverEnded = false;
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
