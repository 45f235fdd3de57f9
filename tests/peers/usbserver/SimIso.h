#pragma once
// The isochronous side of the simulated server. A server of version 3.8 or
// later receives isochronous requests as type 77 and answers them in the
// compact form, type 76, in which only each packet's valid bytes travel,
// back to back; older servers receive type 36 and answer with type 37.
//
// Request (36 or 77), offsets from the first payload byte:
//    0        1   endpoint address (bit 7: IN)
//    1       12   (not read here)
//   13        4   N, the number of packets
//   17   12 x N   descriptors; the first 4 bytes of each are its length
//
// Compact completion (76):
//    0        4   D, the packed bytes (the sum of the actual lengths)
//    4        8   passed on: `extra`
//   12   12 x N   descriptors: length, actual, status
//   12 + 12N  D   packet 0's actual bytes, then packet 1's, ...
//
//   simserver::installIsoScript(server);   // every 77 answered with a 76
//   simserver::SimMessage m = simserver::makeCompactIsoCompletion(packets, extra);

#include "SimMessage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace simserver {

inline constexpr uint8_t kIsoRequestType = 36;
inline constexpr uint8_t kIsoAnswerType = 37;
inline constexpr uint8_t kIsoCompactAnswerType = 76;
inline constexpr uint8_t kIsoCompactRequestType = 77;

class SimServer;

struct IsoPacket {
    uint32_t length = 0;
    uint32_t actual = 0;
    uint32_t status = 0;
    // The packet's valid bytes; `actual` of them are sent.
    std::vector<uint8_t> data;
};

// A compact completion of the packets (data taken as their first `actual`
// bytes, zero when a packet's data is shorter).
SimMessage makeCompactIsoCompletion(const std::vector<IsoPacket>& packets, const std::array<uint8_t, 8>& extra = {});

// The packet lengths of an isochronous request; empty when it holds none.
std::vector<uint32_t> isoRequestLengths(const SimMessage& request);

// What the script's device returns for packet `index` of a request of
// `length` bytes: fewer bytes than asked for in most packets, each byte a
// pattern of the packet index and position.
IsoPacket scriptedIsoPacket(uint32_t index, uint32_t length);

// Answers every type 77 request with a type 76 completion of scripted
// packets, echoing the request's context and address.
void installIsoScript(SimServer& server);

} // namespace simserver
