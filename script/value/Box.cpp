#include "script/value/Box.h"

#include <new>

namespace script {

namespace {
// Freed boxes are kept for reuse, at most this many.
// Under AddressSanitizer every box is a fresh allocation, so that a use after
// release is reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMaxFree = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kMaxFree = 0;
#else
constexpr std::size_t kMaxFree = 1 << 16;
#endif
#else
constexpr std::size_t kMaxFree = 1 << 16;
#endif

// Freed boxes form a list through their own storage: no allocation, no
// guard on each access. The blocks kept at the end of a thread are reachable
// from it and are not a leak that grows.
struct FreeBlock {
    FreeBlock* next;
};
thread_local FreeBlock* freeHead = nullptr;
thread_local std::size_t freeCount = 0;

} // namespace

void* Box::operator new(std::size_t size)
{
    if (size == sizeof(Box) && freeHead) {
        FreeBlock* b = freeHead;
        freeHead = b->next;
        --freeCount;
        return b;
    }
    return ::operator new(size);
}

void Box::operator delete(void* p)
{
    if (freeCount < kMaxFree) {
        auto* b = static_cast<FreeBlock*>(p);
        b->next = freeHead;
        freeHead = b;
        ++freeCount;
        return;
    }
    ::operator delete(p);
}

} // namespace script
