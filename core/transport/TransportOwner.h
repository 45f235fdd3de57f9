#pragma once
// What a transport needs of the server connection that owns it: the id that
// names the connection in log lines and the one-way flags that the
// connection's threads raise. Each flag goes from false to true once and is
// read by other threads without a lock, hence the atomics.
//
// Connection derives from this class, so these are the connection's own
// fields of the same names.

#include <atomic>
#include <cstdint>

class TransportOwner {
public:
    TransportOwner() = default;
    virtual ~TransportOwner() = default;
    TransportOwner(const TransportOwner&) = delete;
    TransportOwner& operator=(const TransportOwner&) = delete;

    uint16_t connectionId = 0;
    // Set by the close sequence: the RX thread (and readMsg) end quietly.
    std::atomic<bool> stopReceiving{false};
    // Set when the RX thread has ended: later write failures stay silent.
    std::atomic<bool> receiveEnded{false};
    // Set when the TX thread has ended: later read failures stay silent.
    std::atomic<bool> sendEnded{false};
    // Raised by a failed connect, or by the transport for an oversized message.
    std::atomic<bool> error{false};
    // Raised as the close sequence begins, before it waits for a connect in
    // progress: a connect that waits for the user (a key password) gives up.
    std::atomic<bool> stopConnect{false};
};
