#pragma once
// The children of a node: their pointers and a count. The evaluator reads a
// node's count on nearly every visit, and here that is one load, where a
// vector's size is two and a subtraction.

#include <cstddef>
#include <cstdint>

namespace script {

struct Node;

class NodeList {
public:
    NodeList() = default;
    ~NodeList() { delete[] items_; }
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Node* operator[](size_t i) const { return items_[i]; }
    Node* back() const { return items_[count_ - 1]; }
    Node* const* begin() const { return items_; }
    Node* const* end() const { return items_ + count_; }
    void reserve(size_t capacity)
    {
        if (capacity > capacity_)
            grow(capacity);
    }
    void push_back(Node* kid)
    {
        if (count_ == capacity_)
            grow(capacity_ ? 2 * static_cast<size_t>(capacity_) : 2);
        items_[count_++] = kid;
    }

private:
    void grow(size_t capacity);
    Node** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

} // namespace script
