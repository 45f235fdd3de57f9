/*
 * Expands a compact completion in two phases, so a refused message is never altered. First the
 * header and descriptors are measured into a Layout, with all sums checked; only then does expand
 * grow the block and spread the packed bytes into full-length slots. The fixed part and the
 * descriptors keep their place and content, so only the data area is rearranged. The moving step
 * repeats none of the checks and relies on a Layout that measure accepted for the same message.
 */
#include "core/wire/IsoCompactExpansion.h"

#include "core/wire/MessageTypes.h"

#include <wx/log.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kLengthField = 0;
constexpr uint32_t kActualField = 4;

// The index is not checked here; callers stay below layout.packets, which measure derived from the
// payload's size.
const uint8_t* descriptor(const uint8_t* payload, uint32_t index)
{
    return payload + IsoCompactExpansion::FixedPart + static_cast<size_t>(index) * IsoCompactExpansion::DescriptorSize;
}
} // namespace

// Fills layout step by step, so its values count only when the result is true. The block must
// really hold the payload length its header states.
bool IsoCompactExpansion::measure(const uint8_t* message, Layout& layout, wxString& why)
{
    const uint64_t payloadLength = msg::payloadLength(message);
    if (payloadLength < FixedPart) {
        why.Printf("payload of %llu bytes is shorter than its fixed part",
                   static_cast<unsigned long long>(payloadLength));
        return false;
    }
    const uint8_t* payload = msg::payload(message);
    layout.packedBytes = msg::readLe32(payload);
    // Added in 64 bits because a packed size near 4 GiB would wrap in 32 and pass. This check also
    // keeps the subtraction below from going negative.
    if (FixedPart + static_cast<uint64_t>(layout.packedBytes) > payloadLength) {
        why.Printf("%u packed bytes do not fit a payload of %llu bytes", layout.packedBytes,
                   static_cast<unsigned long long>(payloadLength));
        return false;
    }
    // For example, a 66-byte payload with 30 packed bytes leaves 66 - 12 - 30 = 24 descriptor
    // bytes, which is 2 packets.
    const uint64_t descriptorBytes = payloadLength - FixedPart - layout.packedBytes;
    if (descriptorBytes % DescriptorSize != 0) {
        why.Printf("%llu descriptor bytes are not whole packet descriptors",
                   static_cast<unsigned long long>(descriptorBytes));
        return false;
    }
    const uint64_t packets = descriptorBytes / DescriptorSize;
    if (packets > MaxPackets) {
        why.Printf("%llu packets are more than %u", static_cast<unsigned long long>(packets), MaxPackets);
        return false;
    }
    layout.packets = static_cast<uint32_t>(packets);
    return measureDescriptors(payload, layout, why);
}

bool IsoCompactExpansion::measureDescriptors(const uint8_t* payload, Layout& layout, wxString& why)
{
    uint64_t actualSum = 0;
    uint64_t lengthSum = 0;
    for (uint32_t i = 0; i < layout.packets; ++i) {
        const uint32_t length = msg::readLe32(descriptor(payload, i) + kLengthField);
        const uint32_t actual = msg::readLe32(descriptor(payload, i) + kActualField);
        // moveToSlots depends on this: length - actual is the size it clears, and a negative
        // difference would become a huge one.
        if (actual > length) {
            why.Printf("packet %u carries %u bytes in a packet of %u", i, actual, length);
            return false;
        }
        actualSum += actual;
        lengthSum += length;
    }
    // With equal sums, the backward walk in moveToSlots ends exactly at offset 0 instead of
    // wrapping below it.
    if (actualSum != layout.packedBytes) {
        why.Printf("the actual lengths add up to %llu, not to the %u packed bytes",
                   static_cast<unsigned long long>(actualSum), layout.packedBytes);
        return false;
    }
    const uint64_t expanded =
        msg::HeaderSize + FixedPart + static_cast<uint64_t>(layout.packets) * DescriptorSize + lengthSum;
    if (expanded > msg::MaxMessageSize) {
        why.Printf("the expanded completion of %llu bytes would exceed %u", static_cast<unsigned long long>(expanded),
                   msg::MaxMessageSize);
        return false;
    }
    layout.slotBytes = lengthSum;
    return true;
}

// From the last packet back to packet 1: every packed packet ends at or
// before its slot begins, so no packed byte still to be moved is overwritten,
// and the unused end of each slot lies beyond every byte still packed.
void IsoCompactExpansion::moveToSlots(uint8_t* payload, const Layout& layout)
{
    // Two packets of length 100 with 10 and 20 actual bytes: packet 1 moves from offset 10 to 100
    // and 120..199 is cleared; packet 0 stays at 0 and 10..99 is cleared, including the old copy
    // of packet 1.
    uint8_t* area = payload + FixedPart + static_cast<size_t>(layout.packets) * DescriptorSize;
    uint64_t packedEnd = layout.packedBytes;
    uint64_t slotEnd = layout.slotBytes;
    for (uint32_t i = layout.packets; i-- > 0;) {
        const uint32_t length = msg::readLe32(descriptor(payload, i) + kLengthField);
        const uint32_t actual = msg::readLe32(descriptor(payload, i) + kActualField);
        const uint64_t from = packedEnd - actual;
        const uint64_t to = slotEnd - length;
        // Source and target may overlap when the shift is smaller than the packet, hence memmove.
        if (from != to)
            std::memmove(area + to, area + from, actual);
        // Whatever the heap held there must not reach the driver.
        std::memset(area + to + actual, 0, length - actual);
        packedEnd = from;
        slotEnd = to;
    }
}

msg::Ptr IsoCompactExpansion::expand(msg::Ptr message, uint16_t connectionId)
{
    if (!message)
        return nullptr;
    Layout layout;
    wxString why;
    if (!measure(message.get(), layout, why)) {
        wxLogWarning("Dropped a compact isochronous completion from connection %u: %s",
                     static_cast<unsigned>(connectionId), why);
        return nullptr;
    }
    const uint64_t payloadLength =
        FixedPart + static_cast<uint64_t>(layout.packets) * DescriptorSize + layout.slotBytes;
    // Never smaller than the received block: the slots hold at least the packed bytes.
    void* grown = std::realloc(message.get(), msg::HeaderSize + payloadLength);
    if (!grown) {
        wxLogError("No memory to expand a compact isochronous completion of %llu bytes from connection %u",
                   static_cast<unsigned long long>(payloadLength), static_cast<unsigned>(connectionId));
        return nullptr;
    }
    // Released only after realloc succeeded, since the old pointer is then no longer valid to
    // free. On failure the old block is untouched and message still frees it.
    message.release();
    msg::Ptr expanded(static_cast<uint8_t*>(grown));
    moveToSlots(msg::payload(expanded.get()), layout);
    msg::setType(expanded.get(), MSG_ISO_ACK);
    msg::setPayloadLength(expanded.get(), static_cast<uint32_t>(payloadLength));
    return expanded;
}
