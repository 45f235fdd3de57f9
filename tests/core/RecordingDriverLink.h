#pragma once
// A driver link for tests that records what reaches the driver: a drain
// thread takes every item off the transmit queue, as the real transmit
// thread would, and keeps its bytes, its connection id and the time it was
// taken; reserved-hook calls are kept too. Delayed deliveries end before the
// drain does, so none lands after it.

#include "core/driverlink/ClientDriver.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace driver_test {

class RecordingDriverLink : public ClientDriver {
public:
    using Clock = std::chrono::steady_clock;
    struct Delivered {
        std::vector<uint8_t> bytes;
        uint16_t connectionId = 0;
        Clock::time_point at;
    };
    struct Hook {
        uint32_t address = 0;
        uint16_t connectionId = 0;
    };

    explicit RecordingDriverLink(Application* owner) : ClientDriver(owner, false)
    {
        drain = std::thread([this] { drainRoutine(); });
    }
    ~RecordingDriverLink() override
    {
        stopDelayedDriverMessages();
        holdDeliveries(false);
        queueDriverMessage(msg::allocate(EndOfDrain, 0), OwnConnectionId);
        drain.join();
    }

    bool start() override { return true; }
    void stop() override { }
    void handleSetDriverDebugLevel(wxThreadEvent& event, const SetDebugLevelPayload&) override { event.Skip(); }
    void reservedHook(uint32_t address, uint16_t connectionId) override
    {
        std::lock_guard<std::mutex> guard(lock);
        hooks.push_back(Hook{address, connectionId});
    }

    std::vector<Delivered> delivered()
    {
        std::lock_guard<std::mutex> guard(lock);
        return items;
    }
    size_t deliveredCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return items.size();
    }
    // Holds what is taken off the queue back from the driver until released,
    // as a slow driver would.
    void holdDeliveries(bool hold)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held = hold;
        }
        heldChanged.notify_all();
    }
    std::vector<Hook> hookCalls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return hooks;
    }

private:
    // No server message of this type reaches the driver: the handler's
    // table has no entry for it.
    static constexpr uint8_t EndOfDrain = 255;

    void drainRoutine()
    {
        for (;;) {
            std::unique_ptr<TxItem> item = driverTxBlockingTake();
            const uint8_t* m = item->message.get();
            if (msg::type(m) == EndOfDrain && item->connectionId == OwnConnectionId)
                return;
            waitWhileHeld();
            {
                std::lock_guard<std::mutex> guard(lock);
                items.push_back(
                    Delivered{std::vector<uint8_t>(m, m + msg::totalLength(m)), item->connectionId, Clock::now()});
            }
            // As the driver channel does once the driver has the device.
            if (msg::type(m) == MSG_BIND_ACK)
                bindDelivered(item->connectionId, msg::address(m));
        }
    }

    void waitWhileHeld()
    {
        std::unique_lock<std::mutex> guard(lock);
        heldChanged.wait(guard, [this] { return !held; });
    }

    std::mutex lock;
    std::condition_variable heldChanged;
    bool held = false;
    std::vector<Delivered> items;
    std::vector<Hook> hooks;
    std::thread drain;
};

} // namespace driver_test
