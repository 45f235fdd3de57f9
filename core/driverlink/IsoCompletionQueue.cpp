/*
 * Holds messages in a list ordered by due time and hands each to the deliver callback from one
 * worker thread. Callers insert through schedule, which starts the thread on first use; the thread
 * sleeps in takeDue until the front item is due. One mutex guards the list and the stopped flag,
 * and the callback runs without it.
 */
#include "core/driverlink/IsoCompletionQueue.h"

#include <algorithm>
#include <utility>

IsoCompletionQueue::IsoCompletionQueue(Deliver deliver) : deliver(std::move(deliver)) { }

IsoCompletionQueue::~IsoCompletionQueue()
{
    stop();
}

bool IsoCompletionQueue::schedule(msg::Ptr message, uint16_t connectionId, std::chrono::milliseconds delay)
{
    if (!message)
        return false;
    Pending item{Clock::now() + delay, std::move(message), connectionId};
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped)
        return false;
    // Searching for the first later item puts equal due times in scheduling order: with 10, 20 and
    // 30 waiting, a new 20 goes before the 30.
    auto later = std::upper_bound(pending.begin(), pending.end(), item.due,
                                  [](Clock::time_point due, const Pending& p) { return due < p.due; });
    pending.insert(later, std::move(item));
    if (!thread.joinable())
        thread = std::thread(&IsoCompletionQueue::isoCompletionThreadRoutine, this);
    changed.notify_one();
    return true;
}

void IsoCompletionQueue::stop()
{
    // Declared ahead of the lock below, so the dropped messages are freed after the mutex is
    // released.
    std::deque<Pending> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    dropped.swap(pending);
}

size_t IsoCompletionQueue::pendingCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
}

// Waits for the front item to fall due; false once the queue stops.
bool IsoCompletionQueue::takeDue(Pending& out)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopped)
            return false;
        if (pending.empty()) {
            changed.wait(lock);
            continue;
        }
        const Clock::time_point due = pending.front().due;
        if (Clock::now() >= due) {
            out = std::move(pending.front());
            pending.pop_front();
            return true;
        }
        // An earlier item may arrive during this wait, so the loop reads the front again after
        // every wake-up.
        changed.wait_until(lock, due);
    }
}

void IsoCompletionQueue::isoCompletionThreadRoutine()
{
    Pending item;
    while (takeDue(item)) {
        if (deliver)
            deliver(item.message.release(), item.connectionId);
        item.message.reset();
    }
}
