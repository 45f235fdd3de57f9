#pragma once
// The wake-up of a thread that waits for a queue guarded by a mutex, in the
// place of a condition variable. A condition's waiter takes the mutex back
// marked as contended, so every hand-over through one costs an extra system
// call when the waiter unlocks; here the waiter sleeps on a counter of its
// own and takes the mutex only to look at the queue, and the producer makes a
// system call only when somebody sleeps.
//
// Use: the producer changes the queue under the mutex, unlocks, then calls
// notify(); the consumer calls wait()/waitFor() with the mutex held, exactly
// as with a condition variable (the predicate is checked under the mutex).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform {

class QueueSignal {
public:
    QueueSignal() = default;
    QueueSignal(const QueueSignal&) = delete;
    QueueSignal& operator=(const QueueSignal&) = delete;

    // Wakes one sleeping waiter, if any.
    void notify();

    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        while (!ready())
            sleep(lock, -1);
    }

    // Gives ready() as it stands when the wait ends.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Ready ready)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            sleep(lock, left.count());
        }
        return true;
    }

private:
    // Called with the mutex held and the queue not ready; gives it back held.
    // A negative timeout waits without limit.
    void sleep(std::unique_lock<std::mutex>& lock, long long timeoutMicroseconds);

    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> sleepers{0};
};

} // namespace platform
