/*
 * Turns an isochronous OUT request into the acknowledgement that reports each packet as sent in
 * full. wanted() picks the requests, take() checks one and keeps its packet lengths, their sum and
 * its echoed header bytes, and build() writes that state into a new message. build() is meaningful
 * only after take() has returned true: a refused request leaves no lengths and a zero total.
 */
#include "core/wire/IsoOutCompletion.h"

#include "core/wire/MessageTypes.h"

#include <wx/log.h>

#include <cstring>
#include <limits>

namespace {
constexpr uint32_t kAckFixedPart = 12;
constexpr uint8_t kInEndpointBit = 0x80;
} // namespace

bool IsoOutCompletion::wanted(const uint8_t* message)
{
    // The strict comparison guarantees that the endpoint byte exists before it is read. Endpoint
    // 0x02 passes, 0x82 does not.
    return message && msg::type(message) == MSG_ISO && msg::payloadLength(message) > EndpointOffset &&
        (msg::payload(message)[EndpointOffset] & kInEndpointBit) == 0;
}

bool IsoOutCompletion::take(const uint8_t* request)
{
    lengths.clear();
    total = 0;
    const uint64_t payloadLength = msg::payloadLength(request);
    if (payloadLength < DescriptorsOffset) {
        wxLogWarning("Isochronous OUT request of %llu payload bytes has no packet count: no early completion",
                     static_cast<unsigned long long>(payloadLength));
        return false;
    }
    const uint8_t* payload = msg::payload(request);
    const uint32_t packets = msg::readLe32(payload + PacketCountOffset);
    // The product is taken in 64 bits so that a huge count cannot wrap past the length check. Two
    // packets need 17 + 2 x 12 = 41 payload bytes.
    if (packets > MaxPackets || DescriptorsOffset + static_cast<uint64_t>(packets) * DescriptorSize > payloadLength) {
        wxLogWarning("Isochronous OUT request names %u packets that its %llu payload bytes do not hold: "
                     "no early completion",
                     packets, static_cast<unsigned long long>(payloadLength));
        return false;
    }
    uint64_t sum = 0;
    lengths.reserve(packets);
    for (uint32_t i = 0; i < packets; ++i) {
        const uint32_t length = msg::readLe32(payload + DescriptorsOffset + static_cast<size_t>(i) * DescriptorSize);
        lengths.push_back(length);
        sum += length;
    }
    if (sum > std::numeric_limits<uint32_t>::max()) {
        wxLogWarning("Isochronous OUT request of %llu bytes cannot be counted in a completion: no early completion",
                     static_cast<unsigned long long>(sum));
        lengths.clear();
        return false;
    }
    total = static_cast<uint32_t>(sum);
    std::memcpy(echo, request + msg::EchoOffset, msg::EchoSize);
    return true;
}

msg::Ptr IsoOutCompletion::build() const
{
    // Cannot overflow, as take() admits at most 65535 packets: 12 + 65535 x 12 = 786432.
    const uint32_t payloadLength = kAckFixedPart + packetCount() * DescriptorSize;
    msg::Ptr ack(msg::allocate(MSG_ISO_ACK, payloadLength));
    if (!ack) {
        wxLogError("No memory for an isochronous OUT completion of %u packets", packetCount());
        return nullptr;
    }
    std::memcpy(ack.get() + msg::EchoOffset, echo, msg::EchoSize);
    uint8_t* payload = msg::payload(ack.get());
    msg::writeLe32(payload, total);
    for (size_t i = 0; i < lengths.size(); ++i) {
        uint8_t* d = payload + kAckFixedPart + i * DescriptorSize;
        msg::writeLe32(d, lengths[i]);
        // The descriptor's last four bytes stay zero from allocate().
        msg::writeLe32(d + 4, lengths[i]);
    }
    return ack;
}
