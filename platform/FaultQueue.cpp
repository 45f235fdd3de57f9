/*
 * Keeps a queue of planned outcomes and a call count per operation under one mutex: inject appends
 * to the queue, and take counts a call and consumes the entry at its front.
 */
#include "platform/FaultQueue.h"

namespace platform {

FaultQueue::FaultQueue(size_t operations) : faults(operations), counts(operations, 0) { }

void FaultQueue::inject(size_t op, long result, int code, int times, int after)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (op >= faults.size())
        return;
    auto& queue = faults[op];
    // With after 2 and times 1 the queue gains pass, pass, fail, behind anything still waiting
    // there.
    for (int i = 0; i < after; ++i)
        queue.push_back({0, 0, true});
    for (int i = 0; i < times; ++i)
        queue.push_back({result, code, false});
}

void FaultQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The call counts stay as they are.
    for (auto& queue : faults)
        queue.clear();
}

int FaultQueue::calls(size_t op)
{
    std::lock_guard<std::mutex> lock(mutex);
    return op < counts.size() ? counts[op] : 0;
}

bool FaultQueue::take(size_t op, Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (op >= faults.size())
        return false;
    ++counts[op];
    if (faults[op].empty())
        return false;
    fault = faults[op].front();
    faults[op].pop_front();
    return !fault.passThrough;
}

} // namespace platform
