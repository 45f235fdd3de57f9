#pragma once
// Delivers messages to the driver link after a short delay (the client-made
// isochronous OUT completions), on one thread that the queue owns: started
// on first use, stopped and joined by stop() or the destructor. Nothing it
// holds outlives the driver link that owns it: completions still waiting
// when it stops are released, not delivered.

#include "core/wire/Message.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class IsoCompletionQueue {
public:
    // Takes a message over together with its connection id.
    using Deliver = std::function<void(uint8_t* message, uint16_t connectionId)>;
    using Clock = std::chrono::steady_clock;

    explicit IsoCompletionQueue(Deliver deliver);
    ~IsoCompletionQueue();
    IsoCompletionQueue(const IsoCompletionQueue&) = delete;
    IsoCompletionQueue& operator=(const IsoCompletionQueue&) = delete;

    // Any thread; takes the message over. Delivers it `delay` from now, in
    // due order (equal delays keep the order of scheduling). False, the
    // message released, once the queue has stopped.
    bool schedule(msg::Ptr message, uint16_t connectionId, std::chrono::milliseconds delay);
    // Ends the thread and releases what is still waiting; later schedules
    // are refused. Safe to call more than once.
    void stop();
    size_t pendingCount();

private:
    struct Pending {
        Clock::time_point due;
        msg::Ptr message;
        uint16_t connectionId = 0;
    };

    void isoCompletionThreadRoutine();
    bool takeDue(Pending& out);

    Deliver deliver;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Pending> pending;
    bool stopped = false;
    std::thread thread;
};
