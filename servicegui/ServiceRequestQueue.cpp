/*
 * Callers and one worker thread share a deque and a stop flag under one mutex. push() appends and
 * wakes the worker, which sends in order; stop() sets the flag, then joins.
 */
#include "servicegui/ServiceRequestQueue.h"

#include <utility>

ServiceRequestQueue::ServiceRequestQueue(Sender sender) : sender(std::move(sender)) { }

ServiceRequestQueue::~ServiceRequestQueue()
{
    stop();
}

bool ServiceRequestQueue::push(const wxString& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The request in flight has left the deque: 16 may wait behind it, one more is refused.
    if (stopping || waiting.size() >= kLimit)
        return false;
    waiting.push_back(request);
    if (!thread.joinable())
        thread = std::thread(&ServiceRequestQueue::run, this);
    changed.notify_one();
    return true;
}

void ServiceRequestQueue::stop()
{
    {
        // Released before the join, since run() must retake the mutex to see the flag and return.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        waiting.clear();
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

bool ServiceRequestQueue::stopped()
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

void ServiceRequestQueue::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        wxString request = std::move(waiting.front());
        waiting.pop_front();
        // Sending unlocked keeps push() from blocking until the reply comes.
        lock.unlock();
        sender(request);
        lock.lock();
    }
}
