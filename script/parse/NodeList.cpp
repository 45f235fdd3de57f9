#include "script/parse/NodeList.h"

#include <algorithm>
#include <new>

namespace script {

// The list stays as it was when the new storage cannot be had.
void NodeList::grow(size_t capacity)
{
    if (capacity > UINT32_MAX)
        throw std::bad_alloc();
    auto* items = new Node*[capacity];
    std::copy(items_, items_ + count_, items);
    delete[] items_;
    items_ = items;
    capacity_ = static_cast<uint32_t>(capacity);
}

} // namespace script
