#pragma once
// The threads on which a reverse listener runs the TLS set-up of its
// accepted sockets, so that a slow peer holds up only its own connection:
// at most `capacity` at once and at most `perPeer` for one peer address,
// each ending by itself (its handshake has a deadline and looks at the
// listener's stop flag). Owned by the listener thread, which alone starts
// and joins them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class HandshakeWorkers {
public:
    enum class Start { Started, Full, PeerFull };

    HandshakeWorkers(size_t capacity, size_t perPeer);
    // Joins whatever still runs.
    ~HandshakeWorkers();
    HandshakeWorkers(const HandshakeWorkers&) = delete;
    HandshakeWorkers& operator=(const HandshakeWorkers&) = delete;

    // Runs the job for the peer on a thread of its own; the job is not run
    // when `capacity` jobs, or `perPeer` jobs of this peer, are still running.
    Start start(const std::string& peer, std::function<void()> job);
    void joinAll();

private:
    struct Worker {
        std::thread thread;
        std::string peer;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    const size_t capacity;
    const size_t perPeer;
    std::vector<Worker> workers;
};
