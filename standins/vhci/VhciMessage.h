#pragma once
// The driver side of the message format: a 33-byte header (type at 0,
// request context at 5..24, address at 25, payload length at 29; integers
// little-endian) and the payload. This program keeps its own copy of the
// format on purpose: it stands for a driver written apart from the client.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vhci {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 33;
inline constexpr size_t kOffsetContext = 5;
inline constexpr size_t kOffsetAddress = 25;
inline constexpr size_t kOffsetPayloadLength = 29;
inline constexpr size_t kContextSize = 20;

// Message types this driver sends or handles.
enum MessageType : uint8_t {
    kHubLogin = 3,
    kHubLoginAck = 4,
    kHubLogout = 5,
    kHubLogoutAck = 6,
    kDeviceUnbind = 7,
    kCtrl = 13,
    kCtrlAck = 14,
    kBulkInterrupt = 18,
    kBulkInterruptAck = 19,
    kUnbind = 35,
    kBindAck = 39,
    kSetDebugLevel = 46,
    kDriverCommand = 52,
};

// Fields the client writes into a bind answer on its way here.
inline constexpr size_t kBindOffsetStatus = 33;
inline constexpr size_t kBindOffsetSpeed = 37;
inline constexpr size_t kBindOffsetConnection = 65713;
inline constexpr size_t kBindOffsetServerAddress = 65715;
inline constexpr size_t kBindMinimumLength = 65719;

inline uint16_t getU16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t getU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
        static_cast<uint32_t>(at[3]) << 24;
}

inline void putU16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void putU32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A zero-filled message of the type with that payload size.
inline Bytes makeMessage(uint8_t type, uint32_t address, uint32_t payloadLength)
{
    Bytes message(kHeaderSize + payloadLength, 0);
    message[0] = type;
    putU32(&message[kOffsetAddress], address);
    putU32(&message[kOffsetPayloadLength], payloadLength);
    return message;
}

// Whether the bytes hold a whole message whose length field matches them.
inline bool wellFormed(const uint8_t* data, size_t length)
{
    return length >= kHeaderSize && getU32(data + kOffsetPayloadLength) == length - kHeaderSize;
}

} // namespace vhci
