#pragma once
// The meeting point of the service's control handler (dispatcher thread)
// and the worker thread that owns the application object. A stop that
// arrives before the worker has made the object the process's application
// is kept and queued the moment it is handed over, so it is never lost; once
// the worker takes the object back (before the toolkit deletes it), nothing
// is queued to it any more.

#include "contract/ThreadEvents.h"

#include <mutex>

class ServiceStopRelay {
public:
    // Control handler: queues the exit request (no question asked) now, or
    // keeps it for the hand-over.
    void requestStop();
    // Control handler: queues an event without payload when an application
    // is there; dropped otherwise.
    template <int Id>
    void post()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (application)
            postEvent<Id>(application);
    }
    // Worker: hands the application over (queuing a kept stop), or takes it
    // back with nullptr.
    void handOver(wxEvtHandler* application);

private:
    std::mutex mutex;
    wxEvtHandler* application = nullptr;
    bool pendingStop = false;
};
