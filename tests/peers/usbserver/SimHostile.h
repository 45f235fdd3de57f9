#pragma once
// Hostile and broken server behaviours for the client's hardening tests,
// written from the protocol alone: answers nobody asked for, floods, frames
// that break the stream, and a server that talks but never reads.
//
//   simserver::SimServer server;              // with SimHub or a login script
//   simserver::HostileFlood flood(server, simserver::makeBindAnswer(7));
//   ...                                        // the flood runs on its own thread
//   flood.stop();
//
//   simserver::DeafServer deaf;                // logs the client in, never reads
//   deaf.start();

#include "SimServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace simserver {

// A successful (or any other status) bind answer of the full length for a
// device address, sent whether or not the client asked for it.
SimMessage makeBindAnswer(uint32_t address, int32_t status = 1);

// Frames that break the stream, each a whole frame as it goes on the wire.
std::vector<uint8_t> oversizeFrame();       // sizes above the 0x900000 limit
std::vector<uint8_t> badLz4Frame();         // a body that is no LZ4 block
std::vector<uint8_t> lengthMismatchFrame(); // a header whose payload length disagrees
// A plain frame that claims `claimed` body bytes but carries only `given`.
std::vector<uint8_t> truncatedPlainFrame(uint32_t claimed, size_t given);
// One LZ4 frame of a message of `payloadLength` zero bytes of this type and
// address: a few kilobytes on the wire that decode to a large message.
std::vector<uint8_t> inflatingFrame(uint8_t type, uint32_t address, uint32_t payloadLength);

// Sends the same frame on the current session again and again from a thread
// of its own, until stopped, a write fails or `limit` frames have gone.
class HostileFlood {
public:
    HostileFlood(SimServer& server, const SimMessage& message, size_t limit = SIZE_MAX);
    HostileFlood(SimServer& server, std::vector<uint8_t> frame, size_t limit = SIZE_MAX);
    ~HostileFlood();
    HostileFlood(const HostileFlood&) = delete;
    HostileFlood& operator=(const HostileFlood&) = delete;

    void stop();
    size_t sent() const { return count.load(); }
    bool waitForSent(size_t n, std::chrono::milliseconds timeout) const;

private:
    void run(size_t limit);

    SimServer& server;
    std::vector<uint8_t> frame;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> count{0};
    std::thread thread;
};

// A server that accepts one client, sends it the login answer at once and
// then time requests without pause, and never reads a byte: what the client
// sends piles up in the socket and behind it.
class DeafServer {
public:
    DeafServer() = default;
    ~DeafServer();
    DeafServer(const DeafServer&) = delete;
    DeafServer& operator=(const DeafServer&) = delete;

    bool start();
    uint16_t port() const { return boundPort; }
    void stop();
    size_t timeRequestsSent() const { return sentRequests.load(); }
    // Whether the client has closed its side (the deaf server notices only
    // through its own writes failing).
    bool clientGone() const { return gone.load(); }

private:
    void run();

    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> gone{false};
    std::atomic<size_t> sentRequests{0};
    std::thread thread;
};

} // namespace simserver
