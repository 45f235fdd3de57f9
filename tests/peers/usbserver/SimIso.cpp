/*
 * Turns an isochronous request into a scripted completion. The handler reads the packet lengths
 * from the request, makes one packet for each by a fixed pattern, and packs them into the compact
 * layout. The pattern depends only on index and length, so a receiver can work out the bytes to
 * expect.
 */
#include "SimIso.h"

#include "SimServer.h"

#include <algorithm>

namespace simserver {

namespace {
constexpr size_t kCountOffset = 13;
constexpr size_t kDescriptorsOffset = 17;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kAnswerFixed = 12;
} // namespace

// Two packets with 3 and 2 actual bytes give 12 + 24 bytes of fixed part and descriptors, then 5
// data bytes: 41 in all, with D = 5.
SimMessage makeCompactIsoCompletion(const std::vector<IsoPacket>& packets, const std::array<uint8_t, 8>& extra)
{
    std::vector<uint8_t> payload(kAnswerFixed + kDescriptorSize * packets.size(), 0);
    uint32_t packed = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        uint8_t* d = &payload[kAnswerFixed + kDescriptorSize * i];
        putLe32(d, packets[i].length);
        putLe32(d + 4, packets[i].actual);
        putLe32(d + 8, packets[i].status);
        packed += packets[i].actual;
    }
    putLe32(&payload[0], packed);
    std::copy(extra.begin(), extra.end(), payload.begin() + 4);
    for (const IsoPacket& p : packets) {
        for (uint32_t k = 0; k < p.actual; ++k)
            payload.push_back(k < p.data.size() ? p.data[k] : 0);
    }
    return SimMessage(kIsoCompactAnswerType, std::move(payload));
}

std::vector<uint32_t> isoRequestLengths(const SimMessage& request)
{
    std::vector<uint32_t> lengths;
    if (request.payload.size() < kDescriptorsOffset)
        return lengths;
    const uint32_t count = getLe32(&request.payload[kCountOffset]);
    // Divides rather than multiplies, so a huge count cannot wrap round: a 41-byte payload has
    // room for (41 - 17) / 12 = 2 descriptors, and a count of 3 gives an empty list.
    if (count > (request.payload.size() - kDescriptorsOffset) / kDescriptorSize)
        return lengths;
    for (uint32_t i = 0; i < count; ++i)
        lengths.push_back(getLe32(&request.payload[kDescriptorsOffset + kDescriptorSize * i]));
    return lengths;
}

// With length 100, packet 0 is full, packet 1 is 8 short (92 bytes) and packet 2 is 15 short. The
// gap runs from 1 to 50, and min stops the subtraction at zero for small lengths.
IsoPacket scriptedIsoPacket(uint32_t index, uint32_t length)
{
    IsoPacket p;
    p.length = length;
    // Every third packet full, the others short by a varying amount.
    p.actual = index % 3 == 0 ? length : length - std::min(length, 1 + index * 7 % 50);
    for (uint32_t k = 0; k < p.actual; ++k)
        p.data.push_back(static_cast<uint8_t>(index * 31 + k));
    return p;
}

void installIsoScript(SimServer& server)
{
    server.setHandler(kIsoCompactRequestType, [](const SimMessage& request) {
        std::vector<IsoPacket> packets;
        const std::vector<uint32_t> lengths = isoRequestLengths(request);
        for (uint32_t i = 0; i < lengths.size(); ++i)
            packets.push_back(scriptedIsoPacket(i, lengths[i]));
        SimMessage answer = makeCompactIsoCompletion(packets, {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}});
        answer.context = request.context;
        answer.address = request.address;
        return std::vector<SimMessage>{answer};
    });
}

} // namespace simserver
