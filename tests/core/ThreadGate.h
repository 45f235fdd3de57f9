#pragma once
// Where a driver link double holds the protocol handler's receive thread
// until the test lets it go: each caller is counted in, then waits for the
// release (none waits once it has come).

#include "tests/support/ThreadWaits.h"

#include <condition_variable>
#include <mutex>

namespace driver_test {

class ThreadGate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool hasEntered(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entered >= count;
    }
    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, testing_support::kWaitLimit, [&] { return entered >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
};

} // namespace driver_test
