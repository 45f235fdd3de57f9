#pragma once
// Requests to the service whose replies wait for an outcome (a device
// coming into use or being released, up to the pipe's wait), sent one after
// the other on a thread of the queue's own, so that the window never waits
// for them. The queue owns its thread: started by the first request, ended
// and joined by stop() or the destructor, after the request in flight.

#include <wx/string.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ServiceRequestQueue {
public:
    // More requests than this waiting are refused: a person does not ask
    // for that many devices faster than the service answers.
    static constexpr std::size_t kLimit = 16;

    // Sends one request and acts on its reply; called on the queue's thread.
    using Sender = std::function<void(const wxString& request)>;

    explicit ServiceRequestQueue(Sender sender);
    ~ServiceRequestQueue();
    ServiceRequestQueue(const ServiceRequestQueue&) = delete;
    ServiceRequestQueue& operator=(const ServiceRequestQueue&) = delete;

    // False when the queue is full or stopped: the request is not sent.
    bool push(const wxString& request);
    // Drops what waits, lets the request in flight end and joins the thread;
    // later pushes are refused.
    void stop();
    // Whether stop() has begun: nothing more is taken from now on.
    bool stopped();

private:
    void run();

    const Sender sender;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<wxString> waiting;
    bool stopping = false;
    std::thread thread;
};
