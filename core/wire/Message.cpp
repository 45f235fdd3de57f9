/*
 * Reads and writes little-endian integers and creates, copies and echoes messages as raw blocks.
 * The header setters and getters rest on the integer routines here, and allocate() and duplicate()
 * hand the caller a block to release.
 */
#include "core/wire/Message.h"

#include <cstring>

namespace msg {

// Going byte by byte works at any alignment, which matters because payloads begin at offset 33.
// Bytes are widened before the shift to keep bit 31 out of a signed int.
uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
}

void writeLe32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint16_t readLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void writeLe16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

uint8_t* allocate(uint8_t type, uint32_t payloadLength, uint32_t address)
{
    auto* m = static_cast<uint8_t*>(std::calloc(1, HeaderSize + payloadLength));
    if (!m)
        return nullptr;
    setType(m, type);
    setAddress(m, address);
    setPayloadLength(m, payloadLength);
    return m;
}

uint8_t* duplicate(const uint8_t* message)
{
    if (!message)
        return nullptr;
    // The length comes from the header, so the block must really hold that many bytes.
    uint64_t length = totalLength(message);
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, message, static_cast<size_t>(length));
    return copy;
}

void copyEcho(uint8_t* answer, const uint8_t* request)
{
    std::memcpy(answer + EchoOffset, request + EchoOffset, EchoSize);
}

} // namespace msg
