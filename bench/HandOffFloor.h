#pragma once
// The floor under the driver path's round trip: the same hand-offs between
// the same kinds of thread and process, with none of their work. A driver
// process writes a message to a receive thread over a Unix socket; it goes
// through a queue to a sending thread, over loopback TCP to an echo process,
// back to a reading thread, through two more queues (handler, transmit) and
// over a second Unix socket to the driver process, which then sends the next.
//
// What the driver path takes beyond this floor is the work of its parts;
// what the floor takes beyond a bare echo is the cost of the extra threads.

#include "platform/QueueSignal.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class HandOffFloor {
public:
    explicit HandOffFloor(uint32_t size);
    ~HandOffFloor();
    HandOffFloor(const HandOffFloor&) = delete;
    HandOffFloor& operator=(const HandOffFloor&) = delete;

    bool ready() const { return driverPid > 0 && echoPid > 0; }

    // Sends `total` messages one after another around the loop; false when
    // a link broke.
    bool run(int total);

private:
    using Message = std::unique_ptr<std::vector<uint8_t>>;

    // A queue as the client's threads hand messages on: a mutex, a deque
    // and the wake-up they sleep on. A null message stops its consumer.
    class Queue {
    public:
        void push(Message message);
        Message pop();

    private:
        std::mutex mutex;
        std::deque<Message> items;
        platform::QueueSignal signal;
    };

    bool startEcho();
    bool startDriver();
    void receiveLoop();
    void connectionSendLoop();
    void connectionReceiveLoop();
    void handlerLoop();
    void transmitLoop();

    const uint32_t size;
    int toClient[2] = {-1, -1}; // driver process to the receive thread
    int toDriver[2] = {-1, -1}; // transmit thread to the driver process
    int control[2] = {-1, -1};  // burst length in, "done" out
    int server = -1;            // the client's end of the TCP link
    pid_t echoPid = -1;
    pid_t driverPid = -1;
    Queue sendQueue, handlerQueue, transmitQueue;
    std::vector<std::thread> threads;
};

} // namespace bench
