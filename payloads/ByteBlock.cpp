/*
 * Keeps a heap buffer and its length in step: both copy operations go through assign, which
 * empties the block before filling it, while moves hand the buffer over.
 */
#include "payloads/ByteBlock.h"

#include <wx/log.h>

#include <cstring>
#include <new>

ByteBlock::ByteBlock(const ByteBlock& other)
{
    assign(other.data(), other.size());
}

ByteBlock& ByteBlock::operator=(const ByteBlock& other)
{
    // assign frees the old buffer first, so self-assignment would copy from released memory.
    if (this != &other)
        assign(other.data(), other.size());
    return *this;
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept : bytes(std::move(other.bytes)), length(other.length)
{
    // Moving nulls the pointer but not the number; zero keeps data() and size() agreeing on empty.
    other.length = 0;
}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept
{
    if (this != &other) {
        bytes = std::move(other.bytes);
        length = other.length;
        other.length = 0;
    }
    return *this;
}

bool ByteBlock::assign(const uint8_t* source, uint32_t size)
{
    clear();
    if (size == 0)
        return true;
    if (source == nullptr) {
        wxLogError("Byte block of %u bytes given without data", size);
        return false;
    }
    // nothrow gives null instead of throwing, so a failed copy construction yields an empty block,
    // not an exception.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (!copy) {
        wxLogError("Out of memory copying a byte block of %u bytes", size);
        return false;
    }
    std::memcpy(copy.get(), source, size);
    bytes = std::move(copy);
    length = size;
    return true;
}

void ByteBlock::clear()
{
    bytes.reset();
    length = 0;
}
