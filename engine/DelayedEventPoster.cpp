#include "engine/DelayedEventPoster.h"

#include <wx/log.h>

#include <utility>

DelayedEventPoster::DelayedEventPoster(wxEvtHandler* eventTarget) : target(eventTarget) { }

DelayedEventPoster::~DelayedEventPoster()
{
    stop();
}

bool DelayedEventPoster::schedule(std::chrono::milliseconds delay, std::unique_ptr<wxThreadEvent> event)
{
    if (!event || !target)
        return false;
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return false;
        if (waiting.size() >= MaxWaiting) {
            wxLogError("Delayed event %d dropped: %u events are waiting already", event->GetId(),
                       static_cast<unsigned>(waiting.size()));
            return false;
        }
        waiting.emplace(Clock::now() + delay, std::move(event));
        if (!thread.joinable())
            thread = std::thread(&DelayedEventPoster::threadRoutine, this);
    }
    wake.notify_one();
    return true;
}

void DelayedEventPoster::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        waiting.clear();
        ending = std::move(thread);
    }
    wake.notify_one();
    if (ending.joinable())
        ending.join();
}

size_t DelayedEventPoster::waitingCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.size();
}

void DelayedEventPoster::threadRoutine()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopped) {
        if (waiting.empty()) {
            wake.wait(lock);
            continue;
        }
        auto first = waiting.begin();
        // A copy: the wait reads the due time again after waking, when stop
        // or an earlier post may have freed the node that held it.
        const Clock::time_point due = first->first;
        if (Clock::now() < due) {
            wake.wait_until(lock, due);
            continue;
        }
        std::unique_ptr<wxThreadEvent> event = std::move(first->second);
        waiting.erase(first);
        // Queueing takes only the target's own queue lock and never runs a
        // handler, so it may happen under this lock: stop cannot return
        // while an event is half posted.
        wxQueueEvent(target, event.release());
    }
}
