#include "platform/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {
// Above this, a block is a mapping of its own. Fixed, so that the allocator
// does not raise it after the first large block is freed (then every later
// 9 MiB message would come from a heap that keeps it).
constexpr int kOwnMappingFrom = 256 * 1024;
// Heaps the threads share; each heap keeps its own free memory.
constexpr int kHeaps = 2;
constexpr std::chrono::seconds kTrimInterval{1};

std::atomic<long long> lastTrim{0};
} // namespace

void settleAllocator()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    mallopt(M_ARENA_MAX, kHeaps);
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    long long last = lastTrim.load();
    if (now - last < std::chrono::duration_cast<std::chrono::milliseconds>(kTrimInterval).count())
        return;
    if (!lastTrim.compare_exchange_strong(last, now))
        return; // another thread trims
    malloc_trim(0);
#endif
}

} // namespace platform
