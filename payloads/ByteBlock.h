#pragma once
// A heap byte block owned by exactly one object: every copy gets a buffer of
// its own holding the same bytes, so payloads that carry one can be copied
// into and out of thread events without sharing or double release.

#include <cstdint>
#include <memory>

class ByteBlock {
public:
    ByteBlock() = default;
    ByteBlock(const ByteBlock& other);
    ByteBlock& operator=(const ByteBlock& other);
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;
    ~ByteBlock() = default;

    // Replaces the block with a copy of size bytes. False, with the block
    // left empty, when the bytes are missing or the buffer cannot be had.
    bool assign(const uint8_t* source, uint32_t size);
    void clear();

    // Null for an empty block.
    const uint8_t* data() const { return bytes.get(); }
    uint32_t size() const { return length; }

private:
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};
