/*
 * Converts messages to and from their wire bytes through two byte-wise helpers, so the result does
 * not depend on the host's byte order.
 */
#include "SimMessage.h"

#include <cstring>

namespace simserver {

uint32_t getLe32(const uint8_t* p)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more would overflow a signed
    // int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

SimMessage::SimMessage(uint8_t type, std::vector<uint8_t> payload, uint32_t address)
    : type(type), address(address), payload(std::move(payload))
{ }

std::vector<uint8_t> SimMessage::encode() const
{
    std::vector<uint8_t> bytes(kHeaderSize + payload.size(), 0);
    bytes[0] = type;
    putLe32(&bytes[1], reserved);
    std::memcpy(&bytes[5], context.data(), context.size());
    putLe32(&bytes[25], address);
    putLe32(&bytes[29], static_cast<uint32_t>(payload.size()));
    // With no payload, index 33 would lie past the end.
    if (!payload.empty())
        std::memcpy(&bytes[kHeaderSize], payload.data(), payload.size());
    return bytes;
}

// Both checks come before the first write, so out is unchanged on failure.
bool SimMessage::decode(const uint8_t* data, size_t size, SimMessage& out)
{
    if (!data || size < kHeaderSize)
        return false;
    uint32_t length = getLe32(data + 29);
    // The size check above keeps this subtraction from wrapping.
    if (size - kHeaderSize != length)
        return false;
    out.type = data[0];
    out.reserved = getLe32(data + 1);
    std::memcpy(out.context.data(), data + 5, out.context.size());
    out.address = getLe32(data + 25);
    out.payload.assign(data + kHeaderSize, data + size);
    return true;
}

} // namespace simserver
