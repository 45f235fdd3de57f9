#pragma once
// Thread events that are to be posted some seconds from now (a retried use,
// the second half of a port power cycle, a delayed automatic use). One
// thread of this object waits for the earliest and queues it on the target;
// stop ends the thread and drops what is still waiting, so nothing is posted
// once the owner has begun to go away. The thread starts with the first
// event scheduled.
//
//   DelayedEventPoster delayed(appObject());
//   delayed.schedule(std::chrono::seconds(2), makeEvent<EVT_ID_USE_DEVICE>(QualifiedAddressPayload(address, id)));
//   ...
//   delayed.stop();   // also done by the destructor

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class DelayedEventPoster {
public:
    // More waiting events than this are refused: each use request makes at
    // most one, so a full queue means something posts in a loop.
    static constexpr size_t MaxWaiting = 1024;

    explicit DelayedEventPoster(wxEvtHandler* target);
    ~DelayedEventPoster();
    DelayedEventPoster(const DelayedEventPoster&) = delete;
    DelayedEventPoster& operator=(const DelayedEventPoster&) = delete;

    // Takes the event over (made by makeEvent<Id>, so that it carries what
    // its id declares); false (the event dropped) once stopped or when the
    // queue is full. A negative delay counts as none.
    bool schedule(std::chrono::milliseconds delay, std::unique_ptr<wxThreadEvent> event);
    // Ends the thread and drops the waiting events; later schedules fail.
    void stop();
    size_t waitingCount();

private:
    using Clock = std::chrono::steady_clock;

    void threadRoutine();

    wxEvtHandler* const target;
    std::mutex mutex;
    std::condition_variable wake;
    // Due time to event; equal times keep their scheduling order.
    std::multimap<Clock::time_point, std::unique_ptr<wxThreadEvent>> waiting;
    bool stopped = false;
    std::thread thread;
};
