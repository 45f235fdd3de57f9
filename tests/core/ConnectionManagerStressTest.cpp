// Connections shared between the main thread, which closes and drops them,
// and driver-link threads, which find them and queue messages on them at the
// same moment. Meant to run under ThreadSanitizer as well (-DZR_SANITIZE=thread).
#include "ConnectionManagerFixture.h"

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "tests/support/ThreadWaits.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace manager_test;

namespace {

class ConnectionManagerStressTest : public ManagerFixture {
protected:
    void announceAll(int round)
    {
        for (size_t i = 0; i < ports.size(); ++i)
            announce("127.0.0.1", ports[i], "stress-" + std::to_string(round) + "-" + std::to_string(i));
    }

    std::vector<uint16_t> ports;
};

} // namespace

TEST_F(ConnectionManagerStressTest, LastHolderOnAnotherThreadHandsTheDestructionToTheMainThread)
{
    ports.push_back(startServer("SIM-H"));
    makeManager();
    size_t closeBindings = bindingsFor(EVT_ID_CLOSE_CONNECTION);
    announceAll(0);
    ASSERT_TRUE(ts::pumpUntil([&] { return recorder->loggedIn(1); }, ts::kWaitLimit));
    ASSERT_EQ(bindingsFor(EVT_ID_CLOSE_CONNECTION), closeBindings + 1);

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    std::thread holder([&] {
        std::shared_ptr<Connection> connection = manager->findConnection(1);
        std::unique_lock<std::mutex> lock(mutex);
        holding = connection != nullptr;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        connection.reset(); // the last reference goes here, off the main thread
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return holding; }));
    }

    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), 1);
    ASSERT_TRUE(ts::pumpUntil([&] { return manager->connectionCount() == 0; }, ts::kWaitLimit));
    // Dropped by the manager, still alive for its holder.
    EXPECT_EQ(manager->findConnection(1), nullptr);
    EXPECT_EQ(bindingsFor(EVT_ID_CLOSE_CONNECTION), closeBindings + 1);

    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
    // Not destroyed on the holder's thread: its handlers are still bound
    // until the main thread runs the destruction.
    EXPECT_EQ(bindingsFor(EVT_ID_CLOSE_CONNECTION), closeBindings + 1);
    ASSERT_TRUE(ts::pumpUntil([&] { return bindingsFor(EVT_ID_CLOSE_CONNECTION) == closeBindings; }, ts::kWaitLimit));
}

TEST_F(ConnectionManagerStressTest, DriverThreadsQueueWhileConnectionsComeAndGo)
{
    constexpr int Servers = 4;
    constexpr int Rounds = 12;
    constexpr int Workers = 3;
    constexpr uint16_t HighestId = Servers * Rounds;
    for (int i = 0; i < Servers; ++i)
        ports.push_back(startServer("SIM-S" + std::to_string(i)));
    makeManager();
    size_t closeBindings = bindingsFor(EVT_ID_CLOSE_CONNECTION);

    std::atomic<bool> stop{false};
    std::atomic<long> queued{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w) {
        workers.emplace_back([&, w] {
            while (!stop) {
                for (uint16_t id = 1; id <= HighestId && !stop; ++id) {
                    if (std::shared_ptr<Connection> connection = manager->findConnection(id)) {
                        // Hold it for a moment now and then, so that the
                        // main thread's drop often comes first.
                        (void)connection->getServerSerial();
                        if ((id + w) % 3 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(300));
                    }
                    uint8_t* message = msg::allocate(MSG_CTRL, 8, id);
                    if (manager->sendToServer(id, message, nullptr))
                        ++queued;
                    else
                        msg::release(message);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }

    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        announceAll(round);
        uint16_t first = static_cast<uint16_t>(round * Servers + 1);
        ASSERT_TRUE(ts::pumpUntil(
            [&] {
                for (uint16_t id = first; id < first + Servers; ++id)
                    if (!recorder->loggedIn(id))
                        return false;
                return true;
            },
            ts::kWaitLimit));
        postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), -1);
        ASSERT_TRUE(ts::pumpUntil([&] { return manager->connectionCount() == 0; }, ts::kWaitLimit));
    }

    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // Every connection destroyed, on the main thread.
    ASSERT_TRUE(ts::pumpUntil([&] { return bindingsFor(EVT_ID_CLOSE_CONNECTION) == closeBindings; }, ts::kWaitLimit));

    EXPECT_GT(queued.load(), 0);
    for (uint16_t id = 1; id <= HighestId; ++id)
        EXPECT_TRUE(recorder->closed(id)) << id;
    size_t received = 0;
    for (auto& server : servers)
        received += server->received().size();
    EXPECT_GT(received, 0u);
}
