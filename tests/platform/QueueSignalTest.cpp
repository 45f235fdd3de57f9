// The queue wake-up against lost and late wake-ups: producers racing a
// consumer that sleeps between items, and the bounded wait on both sides of
// its deadline.

#include "platform/QueueSignal.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <deque>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct GuardedQueue {
    std::mutex mutex;
    platform::QueueSignal signal;
    std::deque<int> items;

    void push(int value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(value);
        }
        signal.notify();
    }
};

TEST(QueueSignalTest, NoItemIsLeftWaitingWhileProducersRaceTheSleepingConsumer)
{
    GuardedQueue queue;
    constexpr int kPerProducer = 50000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue.push(p);
                if (i % 64 == 0)
                    std::this_thread::yield(); // let the consumer fall asleep now and then
            }
        });
    int taken = 0;
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (taken < 3 * kPerProducer) {
        // A lost wake-up would leave this wait hanging with items queued.
        ASSERT_TRUE(queue.signal.waitFor(lock, 10s, [&] { return !queue.items.empty(); })) << taken;
        taken += static_cast<int>(queue.items.size());
        queue.items.clear();
    }
    lock.unlock();
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(taken, 3 * kPerProducer);
}

TEST(QueueSignalTest, BoundedWaitEndsAtItsDeadlineOrOnTheItem)
{
    GuardedQueue queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.signal.waitFor(lock, 50ms, [&] { return !queue.items.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);

    // The item comes while the consumer sleeps, so that the wake-up is what
    // ends the wait, not the predicate checked before it.
    const pid_t consumer = testing_support::currentThreadId();
    std::thread later([&queue, consumer] {
        testing_support::waitUntilBlockedIn(consumer, SYS_futex);
        queue.push(7);
    });
    EXPECT_TRUE(queue.signal.waitFor(lock, 10s, [&] { return !queue.items.empty(); }));
    EXPECT_EQ(queue.items.front(), 7);
    lock.unlock();
    later.join();
}

} // namespace
