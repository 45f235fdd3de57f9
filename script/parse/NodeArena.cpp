#include "script/parse/NodeArena.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace script {

namespace {

constexpr size_t kFirstBlock = 256;
constexpr size_t kHugePage = 2u << 20;

// Blocks past half a huge page fill most of one.
bool huge(size_t count)
{
    return count * sizeof(Node) > kHugePage / 2;
}

// A block of count nodes; a large one is aligned to a huge page and offered
// to the kernel for huge pages.
Node* allocate(size_t count)
{
    size_t bytes = count * sizeof(Node);
    if (!huge(count))
        return static_cast<Node*>(::operator new(bytes));
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<Node*>(p);
}

void release(Node* nodes, size_t count)
{
    if (!huge(count))
        ::operator delete(nodes);
    else
        std::free(nodes);
}

} // namespace

NodeArena::~NodeArena()
{
    for (const Block& b : blocks_) {
        for (size_t i = 0; i < b.used; ++i)
            b.nodes[i].~Node();
        release(b.nodes, b.capacity);
    }
}

void NodeArena::grow()
{
    size_t capacity = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kHugePage / sizeof(Node));
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back({allocate(capacity), 0, capacity});
    reserved_ += capacity;
}

} // namespace script
