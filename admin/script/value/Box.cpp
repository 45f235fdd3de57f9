#include "admin/script/value/Box.h"

#include <new>
#include <vector>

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

struct FreeList {
    ~FreeList() {
        for (void* p : blocks)
            ::operator delete(p);
    }
    std::vector<void*> blocks;
};

std::vector<void*>& freeList() {
    static thread_local FreeList list;
    return list.blocks;
}
}  // namespace

void* Box::operator new(std::size_t size) {
    auto& list = freeList();
    if (size == sizeof(Box) && !list.empty()) {
        void* p = list.back();
        list.pop_back();
        return p;
    }
    return ::operator new(size);
}

void Box::operator delete(void* p) {
    auto& list = freeList();
    if (list.size() < kMaxFree) {
        list.push_back(p);
        return;
    }
    ::operator delete(p);
}

}  // namespace script
