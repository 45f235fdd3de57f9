#include "platform/QueueSignal.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
long futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is a plain 32-bit word");
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}
} // namespace

void QueueSignal::notify()
{
    // Paired with sleep(): either the sleeper counted itself before this
    // look and is woken, or it reads the new sequence and does not sleep.
    sequence.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0)
        futex(&sequence, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void QueueSignal::sleep(std::unique_lock<std::mutex>& lock, long long timeoutMicroseconds)
{
    // Read under the mutex: a producer that changes the queue after the
    // unlock below bumps the sequence after this read.
    uint32_t seen = sequence.load(std::memory_order_seq_cst);
    lock.unlock();
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (sequence.load(std::memory_order_seq_cst) == seen) {
        timespec limit{};
        if (timeoutMicroseconds >= 0) {
            limit.tv_sec = static_cast<time_t>(timeoutMicroseconds / 1000000);
            limit.tv_nsec = static_cast<long>(timeoutMicroseconds % 1000000) * 1000;
        }
        // EAGAIN (the sequence moved), EINTR and ETIMEDOUT all mean: look again.
        futex(&sequence, FUTEX_WAIT_PRIVATE, seen, timeoutMicroseconds >= 0 ? &limit : nullptr);
    }
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
    lock.lock();
}

} // namespace platform
