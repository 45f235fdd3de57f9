#pragma once
// The threads on which a reverse listener runs the TLS set-up of its
// accepted sockets, so that a slow peer holds up only its own connection:
// at most `capacity` at once, each ending by itself (its handshake has a
// deadline and looks at the listener's stop flag). Owned by the listener
// thread, which alone starts and joins them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class HandshakeWorkers {
public:
    explicit HandshakeWorkers(size_t capacity);
    // Joins whatever still runs.
    ~HandshakeWorkers();
    HandshakeWorkers(const HandshakeWorkers&) = delete;
    HandshakeWorkers& operator=(const HandshakeWorkers&) = delete;

    // Runs the job on a thread of its own; false (the job not run) when
    // `capacity` jobs are still running.
    bool start(std::function<void()> job);
    void joinAll();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    const size_t capacity;
    std::vector<Worker> workers;
};
