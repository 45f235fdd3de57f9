#pragma once
// Waiting for a thread that an object owns, from the object's own code: a
// thread that is not running is passed over, and a thread never waits for
// itself (the last step of its own routine may end its owner), it lets go
// of itself instead.

#include <thread>

inline void joinThread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    thread.join();
}
