#pragma once
// The memory that the messages of all connections together may hold in
// their queues, both ways: what the servers sent and the protocol handlers
// have not yet taken, and what waits to be sent to them. Each queue has its
// own cap as well; this one keeps many flooding servers at once (servers
// that send floods, servers that never read) from adding their caps up. It
// counts what each message's block takes from the allocator (blockCost),
// not its length: a queue of small messages, a time reply of 41 bytes each,
// takes half again as much as their bytes. A queue that cannot take a
// message from the budget drops it, as it does at its own cap, and its
// connection closes.

#include <atomic>
#include <cstddef>

class ServerMessageBudget {
public:
    // Room for the largest messages of two servers at once and a full send
    // queue, and far more than every device of a few servers keeps in
    // flight.
    static constexpr size_t ProcessCap = 40u * 1024 * 1024;

    // What a message block of `length` bytes takes: the allocator's chunk
    // (its header and its rounding to 16 bytes, 32 at least) and the
    // queue's pointer to it.
    static constexpr size_t blockCost(size_t length)
    {
        const size_t chunk = (length + sizeof(size_t) + 15) / 16 * 16;
        return (chunk < 32 ? 32 : chunk) + sizeof(void*);
    }

    explicit ServerMessageBudget(size_t cap) : cap(cap) { }
    // The one budget of the process.
    static ServerMessageBudget& process();

    // Takes the bytes when they fit; false, nothing taken, when not. Any thread.
    bool take(size_t bytes);
    void giveBack(size_t bytes);
    size_t held() const { return inUse.load(); }
    size_t limit() const { return cap; }

private:
    const size_t cap;
    std::atomic<size_t> inUse{0};
};
