#pragma once
// The bookkeeping behind the test layers that fail chosen socket calls: per
// operation (an index below the count given at construction), a queue of
// planned outcomes and the number of calls seen. A planned outcome either
// passes the call through or fails it with a result and an error code; what
// a failure means for the call is the layer's to decide. Safe to use from
// any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

class FaultQueue {
public:
    struct Fault {
        long result = 0;
        int code = 0;
        bool passThrough = false;
    };

    explicit FaultQueue(size_t operations);
    FaultQueue(const FaultQueue&) = delete;
    FaultQueue& operator=(const FaultQueue&) = delete;

    // The next `times` calls of the operation fail with `result` and `code`,
    // after `after` calls that pass through.
    void inject(size_t op, long result, int code, int times, int after);
    void clear();
    // Calls of the operation so far, failed or passed on.
    int calls(size_t op);
    // Counts the call; true with the fault when one is due.
    bool take(size_t op, Fault& fault);

private:
    std::mutex mutex;
    std::vector<std::deque<Fault>> faults;
    std::vector<int> counts;
};

} // namespace platform
