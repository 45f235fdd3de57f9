#pragma once

#include "script/parse/Node.h"

#include <cstddef>
#include <new>
#include <vector>

namespace script {

// The nodes of one program, made in blocks and freed together with it: a
// large script is parsed with a few dozen allocations for its nodes, not one
// each, and freeing the tree needs no recursion. Blocks double in size up to
// a huge page's worth, which the kernel may back with one huge page: the
// first parse of a large script in a fresh process then touches a few pages
// for its tree, not thousands.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    Node* make()
    {
        if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity)
            grow();
        Block& b = blocks_.back();
        return new (&b.nodes[b.used++]) Node();
    }
    // About what the nodes take, their lists of children included (two
    // children and the allocator's header).
    size_t bytes() const { return reserved_ * (sizeof(Node) + 2 * sizeof(Node*) + 16); }

private:
    void grow();
    struct Block {
        Node* nodes;
        size_t used;
        size_t capacity;
    };
    std::vector<Block> blocks_;
    size_t reserved_ = 0;
};

} // namespace script
