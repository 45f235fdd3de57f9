#pragma once
// The completion that the client makes itself for an isochronous OUT
// transfer ("/General/OptimizeIsoOut"), so that the driver need not wait for
// the server's answer to cross the network.
//
// What the request gives (MSG_ISO, 36; offsets from the first payload byte):
//    0        1   endpoint address, bit 7 set for IN
//   13        4   N, the number of packets
//   17   12 x N   descriptors, the first 4 bytes of each its length
// The completion (MSG_ISO_ACK, 37) carries the request's header bytes 5..28,
// the sum of the lengths at 0, zero at 4..11, and a descriptor {length,
// length, 0} per packet; no data.
//
// Only MSG_ISO asks for one: requests sent as MSG_ISO_COMPACT go to servers
// whose answers are fast enough to wait for.

#include "core/wire/Message.h"

#include <chrono>
#include <cstdint>
#include <vector>

class IsoOutCompletion {
public:
    static constexpr uint32_t EndpointOffset = 0;
    static constexpr uint32_t PacketCountOffset = 13;
    static constexpr uint32_t DescriptorsOffset = 17;
    static constexpr uint32_t DescriptorSize = 12;
    static constexpr uint32_t MaxPackets = 65535;
    // How long after the request was sent the driver hears of its completion.
    static constexpr std::chrono::milliseconds Delay{5};

    // True for an OUT MSG_ISO, whether or not it is well formed.
    static bool wanted(const uint8_t* message);

    // Takes from a wanted request what its completion needs; false (logged)
    // when the request does not hold its own packet descriptors. Call before
    // the request is sent: the transport frees it.
    bool take(const uint8_t* request);

    // The completion; null when memory runs out.
    msg::Ptr build() const;

    uint32_t packetCount() const { return static_cast<uint32_t>(lengths.size()); }

private:
    uint8_t echo[msg::EchoSize] = {};
    std::vector<uint32_t> lengths;
    uint32_t total = 0;
};
