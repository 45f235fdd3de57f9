#pragma once
// A message is one contiguous malloc'd block: the 33-byte header below
// followed by payloadLength payload bytes. There is no message object; every
// component reads and writes the header fields at their offsets, all
// integers little-endian. Ownership goes with the pointer and the last holder
// releases it with msg::release (the C allocator's free).
//
//   offset  size  field
//    0       1    type            (MessageTypes.h)
//    1       4    reserved        zero in our own messages, kept when forwarding
//    5      20    requestContext  the driver's, echoed by the server, never read
//   25       4    address         device address, or a connection id
//   29       4    payloadLength   payload bytes after the header

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace msg {

inline constexpr size_t HeaderSize = 33;
inline constexpr size_t TypeOffset = 0;
inline constexpr size_t ReservedOffset = 1;
inline constexpr size_t RequestContextOffset = 5;
inline constexpr size_t RequestContextSize = 20;
inline constexpr size_t AddressOffset = 25;
inline constexpr size_t PayloadLengthOffset = 29;
// Bytes 5 to 28 (request context and address): what a completion that the
// client makes in place of the server copies from the request.
inline constexpr size_t EchoOffset = RequestContextOffset;
inline constexpr size_t EchoSize = PayloadLengthOffset - RequestContextOffset;
// The largest message, header included, that travels at all.
inline constexpr uint32_t MaxMessageSize = 0x900000;

// The little-endian integers of every wire form (messages, frame headers,
// payload fields): read and written here only.
uint32_t readLe32(const uint8_t* p);
void writeLe32(uint8_t* p, uint32_t value);
uint16_t readLe16(const uint8_t* p);
void writeLe16(uint8_t* p, uint16_t value);

inline uint8_t type(const uint8_t* m)
{
    return m[TypeOffset];
}
inline void setType(uint8_t* m, uint8_t value)
{
    m[TypeOffset] = value;
}
inline uint32_t address(const uint8_t* m)
{
    return readLe32(m + AddressOffset);
}
inline void setAddress(uint8_t* m, uint32_t value)
{
    writeLe32(m + AddressOffset, value);
}
inline uint32_t payloadLength(const uint8_t* m)
{
    return readLe32(m + PayloadLengthOffset);
}
inline void setPayloadLength(uint8_t* m, uint32_t value)
{
    writeLe32(m + PayloadLengthOffset, value);
}
inline uint8_t* payload(uint8_t* m)
{
    return m + HeaderSize;
}
inline const uint8_t* payload(const uint8_t* m)
{
    return m + HeaderSize;
}
// 33 + payloadLength, the one length a message has; 64-bit so that a wild
// payloadLength cannot wrap.
inline uint64_t totalLength(const uint8_t* m)
{
    return HeaderSize + static_cast<uint64_t>(payloadLength(m));
}

// A zero-filled message of the type with room for payloadLength bytes, its
// address and length fields set; null when memory runs out.
uint8_t* allocate(uint8_t type, uint32_t payloadLength, uint32_t address = 0);
// A fresh copy of a whole message (33 + payloadLength bytes); null on failure.
uint8_t* duplicate(const uint8_t* message);
// Releases a message; null is allowed.
inline void release(uint8_t* message)
{
    std::free(message);
}

// Copies bytes 5..28 (request context and address) from a request into a
// message made in answer to it.
void copyEcho(uint8_t* answer, const uint8_t* request);

// Owner for a message whose holder may leave on an error path.
struct Releaser {
    void operator()(uint8_t* m) const { release(m); }
};
using Ptr = std::unique_ptr<uint8_t, Releaser>;

} // namespace msg
