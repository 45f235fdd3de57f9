#pragma once
// Shared by the isochronous tests: byte helpers, the full completion that a
// compact one must become (built from the packets, not from the client's
// code), requests as the driver builds them, and a driver link that records
// what reaches the driver and when.

#include "RecordingDriverLink.h"
#include "SimIso.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace iso_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline void put32(Bytes& b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get32(const Bytes& b, size_t offset)
{
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
        uint32_t(b[offset + 3]) << 24;
}

inline Bytes toBytes(const uint8_t* m)
{
    return Bytes(m, m + msg::totalLength(m));
}

inline msg::Ptr toMessage(const Bytes& bytes)
{
    auto* m = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(m, bytes.data(), bytes.size());
    return msg::Ptr(m);
}

inline simserver::IsoPacket packet(uint32_t length, uint32_t actual, uint8_t seed, uint32_t status = 0)
{
    simserver::IsoPacket p;
    p.length = length;
    p.actual = actual;
    p.status = status;
    for (uint32_t k = 0; k < actual; ++k)
        p.data.push_back(static_cast<uint8_t>(seed + k));
    return p;
}

// The full completion the driver must see for a compact one (given as its
// encoded bytes): slots of each packet's length, its valid bytes at the
// start, zeros after them.
inline Bytes expectedExpansion(const Bytes& compact, const std::vector<simserver::IsoPacket>& packets)
{
    Bytes out(compact.begin(), compact.begin() + msg::HeaderSize + 12 + 12 * packets.size());
    out[0] = MSG_ISO_ACK;
    for (const simserver::IsoPacket& p : packets) {
        Bytes slot(p.length, 0);
        std::copy(p.data.begin(), p.data.begin() + p.actual, slot.begin());
        out.insert(out.end(), slot.begin(), slot.end());
    }
    put32(out, msg::PayloadLengthOffset, static_cast<uint32_t>(out.size() - msg::HeaderSize));
    return out;
}

// An isochronous request as the driver builds it, with a request context and
// address of its own and descriptor bytes the client must not read.
inline Bytes isoRequest(uint8_t type, uint8_t endpoint, const std::vector<uint32_t>& lengths, size_t trailing = 0,
                        uint32_t address = 0)
{
    Bytes b(msg::HeaderSize + 17 + 12 * lengths.size() + trailing, 0);
    b[0] = type;
    for (size_t i = msg::EchoOffset; i < msg::AddressOffset; ++i)
        b[i] = static_cast<uint8_t>(0x40 + i);
    put32(b, msg::AddressOffset, address);
    put32(b, msg::PayloadLengthOffset, static_cast<uint32_t>(b.size() - msg::HeaderSize));
    b[33] = endpoint;
    put32(b, 33 + 13, static_cast<uint32_t>(lengths.size()));
    for (size_t i = 0; i < lengths.size(); ++i) {
        put32(b, 33 + 17 + 12 * i, lengths[i]);
        put32(b, 33 + 17 + 12 * i + 4, 0xDEADBEEF);
    }
    return b;
}

// What the client's own completion of an OUT request must be.
inline Bytes expectedOutCompletion(const Bytes& request, const std::vector<uint32_t>& lengths)
{
    Bytes out(msg::HeaderSize + 12 + 12 * lengths.size(), 0);
    out[0] = MSG_ISO_ACK;
    std::copy(request.begin() + msg::EchoOffset, request.begin() + msg::PayloadLengthOffset,
              out.begin() + msg::EchoOffset);
    put32(out, msg::PayloadLengthOffset, static_cast<uint32_t>(out.size() - msg::HeaderSize));
    uint32_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        put32(out, 33 + 12 + 12 * i, lengths[i]);
        put32(out, 33 + 12 + 12 * i + 4, lengths[i]);
        total += lengths[i];
    }
    put32(out, 33, total);
    return out;
}

// The driver link of the isochronous tests: it keeps every message with the
// time it was taken off the queue.
using StampedDriver = driver_test::RecordingDriverLink;

} // namespace iso_test
