#pragma once
// The simulated USB server's own view of a protocol message: a 33-byte
// header (type at 0, reserved at 1, request context at 5..24, address at 25,
// payload length at 29; little-endian) and the payload. Written separately
// from the client on purpose, so that the two do not share a mistake.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simserver {

inline constexpr size_t kHeaderSize = 33;

struct SimMessage {
    uint8_t type = 0;
    uint32_t reserved = 0;
    std::array<uint8_t, 20> context{};
    uint32_t address = 0;
    std::vector<uint8_t> payload;

    SimMessage() = default;
    SimMessage(uint8_t type, std::vector<uint8_t> payload = {}, uint32_t address = 0);

    // Header and payload, with the payload length set from the payload.
    std::vector<uint8_t> encode() const;
    // Accepts exactly one whole message: at least a header, and a payload
    // length that accounts for every byte after it.
    static bool decode(const uint8_t* data, size_t size, SimMessage& out);
};

uint32_t getLe32(const uint8_t* p);
void putLe32(uint8_t* p, uint32_t value);

} // namespace simserver
