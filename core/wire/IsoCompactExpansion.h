#pragma once
// Turns a server's compact isochronous completion (MSG_ISO_ACK_COMPACT, 76)
// into the ordinary completion the driver understands (MSG_ISO_ACK, 37), in
// the received block.
//
// Payload of a compact completion (offsets from the first payload byte):
//    0        4   D, the packed data bytes (the sum of the actual lengths)
//    4        8   passed on unchanged
//   12   12 x N   descriptors: length, actual, status (4 bytes each)
//   12 + 12N  D   each packet's actual bytes, back to back
// N is not stored: the descriptors fill what the data leaves. The expanded
// completion gives every packet a slot of its full length, so its data area
// is the sum of the lengths; each packet's valid bytes start its slot and the
// rest of the slot is zero.
//
// Every number in the message comes from the server, so all of them are
// checked before a byte moves: sums in 64 bits, each actual length within its
// packet, the packed data within the message, whole descriptors only, at most
// 65535 packets, and the expanded message within the largest message size.

#include "core/wire/Message.h"

#include <wx/string.h>

#include <cstdint>

class IsoCompactExpansion {
public:
    static constexpr uint32_t FixedPart = 12;
    static constexpr uint32_t DescriptorSize = 12;
    static constexpr uint32_t MaxPackets = 65535;

    // What a valid compact completion expands to.
    struct Layout {
        uint32_t packets = 0;     // N
        uint32_t packedBytes = 0; // D
        uint64_t slotBytes = 0;   // S, the sum of the lengths
    };

    // Takes the message over. Gives the expanded completion (possibly moved
    // to a new block), or null when the message was refused (logged with the
    // connection id) or memory ran out.
    static msg::Ptr expand(msg::Ptr message, uint16_t connectionId);

    // Checks a compact completion without changing it; on refusal `why` says
    // what is wrong.
    static bool measure(const uint8_t* message, Layout& layout, wxString& why);

private:
    static bool measureDescriptors(const uint8_t* payload, Layout& layout, wxString& why);
    static void moveToSlots(uint8_t* payload, const Layout& layout);
};
