#pragma once
// The bytes of server messages that all connections together may hold in
// their receive queues. Each connection has its own cap as well; this one
// keeps many flooding servers at once from adding their caps up. A queue
// that cannot take a message from the budget drops it, as it does at its
// own cap, and its connection closes.

#include <atomic>
#include <cstddef>

class ServerMessageBudget {
public:
    // Room for the largest messages of two servers at once, and far more
    // than every device of a few servers keeps in flight.
    static constexpr size_t ProcessCap = 32u * 1024 * 1024;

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
