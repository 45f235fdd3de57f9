// The service GUI's queue of waiting requests: sent in order on its own
// thread, at most its limit waiting while one is in flight, and stopped
// with the request in flight ended and what waits dropped.

#include "servicegui/ServiceRequestQueue.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sender that records each request and holds the first until released.
class HeldSender {
public:
    void send(const wxString& request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        sent.push_back(request.utf8_string());
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        changed.wait(lock, [this] { return released || sent.size() > 1; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitForSent(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, testing_support::kWaitLimit, [&] { return sent.size() >= count; });
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::vector<std::thread::id> senders()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;
    std::vector<std::thread::id> threads;
    bool released = false;
};

TEST(ServiceRequestQueue, SendsInOrderOnItsThreadUpToItsLimit)
{
    HeldSender sender;
    ServiceRequestQueue queue([&](const wxString& request) { sender.send(request); });
    ASSERT_TRUE(queue.push("USE,1"));
    ASSERT_TRUE(sender.waitForSent(1));
    // The first is in flight: its limit of others wait, one more is refused.
    for (size_t i = 0; i < ServiceRequestQueue::kLimit; ++i)
        EXPECT_TRUE(queue.push(wxString::Format("USE,%zu", i + 2)));
    EXPECT_FALSE(queue.push("USE,99"));
    sender.release();
    ASSERT_TRUE(sender.waitForSent(ServiceRequestQueue::kLimit + 1));
    const std::vector<std::string> sent = sender.requests();
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], "USE," + std::to_string(i + 1));
    for (std::thread::id id : sender.senders()) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, sender.senders().front());
    }
}

TEST(ServiceRequestQueue, StopEndsTheRequestInFlightDropsTheRestAndRefusesMore)
{
    HeldSender sender;
    ServiceRequestQueue queue([&](const wxString& request) { sender.send(request); });
    ASSERT_TRUE(queue.push("USE,1"));
    ASSERT_TRUE(sender.waitForSent(1));
    ASSERT_TRUE(queue.push("USE,2"));
    // The request in flight ends once the stop has begun: what waits
    // behind it is never taken.
    std::thread releaser([&] {
        while (!queue.stopped())
            std::this_thread::yield();
        sender.release();
    });
    queue.stop();
    releaser.join();
    EXPECT_EQ(sender.requests(), std::vector<std::string>{"USE,1"});
    EXPECT_FALSE(queue.push("USE,3"));
    // A queue never asked starts no thread and stops at once.
    ServiceRequestQueue idle([](const wxString&) {});
    idle.stop();
}

} // namespace
