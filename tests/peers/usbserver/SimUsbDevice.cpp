/*
 * Plays one USB device: answer() picks a handler by message type, which checks the payload length,
 * counts the request and builds the reply. Control and bulk replies share the layout made by
 * transferAnswer, while isochronous replies lay out their own packet table. The identity is const
 * and the counters are atomic, so requests can be answered on several threads without a lock.
 */
#include "SimUsbDevice.h"

#include <algorithm>
#include <cstring>

namespace simserver {

namespace {
// Also the size of the pattern, so a bulk IN answer clamped to it stays inside that buffer.
constexpr uint32_t kLargestInTransfer = 0x100000;

// The bytes every IN transfer carries (0, 1, ... 255, 0, ...), made once:
// filling them per transfer cost the server more than the rest of the answer.
const std::vector<uint8_t>& inPattern()
{
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(kLargestInTransfer);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i);
        return bytes;
    }();
    return pattern;
}

constexpr uint8_t kDeviceDescriptor = 1;
constexpr uint8_t kConfigurationDescriptor = 2;
constexpr uint8_t kStringDescriptor = 3;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kSetConfiguration = 9;
constexpr int32_t kSuccess = 0;
constexpr int32_t kStall = 1;
// Request payloads: 12 bytes of set-up before any OUT data.
constexpr size_t kTransferSetup = 12;
// Isochronous requests: packet count at 13, descriptors of 12 bytes from 17.
constexpr size_t kIsoCountOffset = 13;
// The four-byte packet count at 13 ends here.
constexpr size_t kIsoRequestDescriptors = 17;
constexpr size_t kIsoAnswerDescriptors = 12;
constexpr size_t kIsoDescriptorSize = 12;
constexpr uint32_t kIsoPacketLimit = 65535;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint8_t low(uint16_t v)
{
    return static_cast<uint8_t>(v & 0xFF);
}

uint8_t high(uint16_t v)
{
    return static_cast<uint8_t>(v >> 8);
}

} // namespace

SimUsbDevice::SimUsbDevice(UsbIdentity identity) : id(std::move(identity)) { }

UsbCounters SimUsbDevice::counters() const
{
    // Each counter is loaded separately, so under traffic the values may stem from slightly
    // different moments.
    UsbCounters c;
    c.control = control;
    c.bulk = bulk;
    c.iso = iso;
    c.bytesIn = bytesIn;
    c.bytesOut = bytesOut;
    return c;
}

std::vector<uint8_t> SimUsbDevice::stringDescriptor(const std::string& ascii)
{
    // The length has to fit one byte: 126 characters give 2 + 2 * 126 = 254, while 127 would give
    // 256 and wrap to 0.
    const size_t chars = std::min<size_t>(ascii.size(), 126);
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * chars), kStringDescriptor};
    for (size_t i = 0; i < chars; ++i) {
        // Each character becomes a little-endian UTF-16 unit with a zero high byte, which is right
        // for ASCII only.
        d.push_back(static_cast<uint8_t>(ascii[i]));
        d.push_back(0);
    }
    return d;
}

std::vector<uint8_t> SimUsbDevice::descriptor(uint8_t type, uint8_t index) const
{
    // Two-byte fields are little-endian, so 0x00, 0x02 reads as USB 2.0. The closing 1, 2, 3 are
    // the string indexes of manufacturer, product and serial, followed by the number of
    // configurations.
    if (type == kDeviceDescriptor)
        return {18,
                kDeviceDescriptor,
                0x00,
                0x02,
                0,
                0,
                0,
                64,
                low(id.idVendor),
                high(id.idVendor),
                low(id.idProduct),
                high(id.idProduct),
                0x00,
                0x01,
                1,
                2,
                3,
                1};
    // The total length of 32 is 9 + 9 + 7 + 7 and must follow any change to the parts. The
    // endpoints' packet size, 0x00, 0x02, is 512.
    if (type == kConfigurationDescriptor)
        // One interface (vendor class) with a bulk IN and a bulk OUT endpoint.
        return {9, 2, 32, 0, 1,    1, 0,    0x80, 50, 9, 4, 0,    0, 2,    0xFF, 0,
                0, 0, 7,  5, 0x81, 2, 0x00, 0x02, 0,  7, 5, 0x02, 2, 0x00, 0x02, 0};
    if (type != kStringDescriptor)
        return {};
    // The order must match the string indexes in the device descriptor.
    const std::string* strings[] = {&id.manufacturer, &id.product, &id.serial};
    // Index 0 lists the languages instead of a text; 0x0409 is US English.
    if (index == 0)
        return {4, kStringDescriptor, 0x09, 0x04};
    if (index > 3)
        return {};
    return stringDescriptor(*strings[index - 1]);
}

SimMessage SimUsbDevice::transferAnswer(const SimMessage& request, uint8_t type, int32_t status, uint32_t actual,
                                        const uint8_t* data, size_t size)
{
    // Status word, transferred byte count, then the data from offset 8.
    SimMessage answer(type, std::vector<uint8_t>(8 + size, 0), request.address);
    // The context is echoed so that the sender can match the answer to its request.
    answer.context = request.context;
    putLe32(answer.payload.data(), static_cast<uint32_t>(status));
    putLe32(answer.payload.data() + 4, actual);
    // Answers without data pass a null pointer, which must not reach memcpy.
    if (size > 0)
        std::memcpy(answer.payload.data() + 8, data, size);
    return answer;
}

std::vector<SimMessage> SimUsbDevice::answer(const SimMessage& request)
{
    switch (request.type) {
    case kUsbControl:
        return answerControl(request);
    case kUsbBulk:
        return answerBulk(request);
    case kUsbIso:
    case kUsbIsoCompact:
        return answerIso(request);
    default:
        return {};
    }
}

std::vector<SimMessage> SimUsbDevice::answerControl(const SimMessage& request)
{
    const std::vector<uint8_t>& p = request.payload;
    // This also covers the fixed reads below, which go no further than byte 7.
    if (p.size() < kTransferSetup)
        return {};
    ++control;
    const uint8_t requestType = p[0];
    const uint8_t code = p[1];
    // For a descriptor request the high byte is the type and the low byte the index: 0x0302 asks
    // for string 2, the product.
    const uint16_t value = le16(&p[2]);
    const uint16_t length = le16(&p[6]);
    if (requestType == 0x00 && code == kSetConfiguration)
        return {transferAnswer(request, kUsbControlAnswer, kSuccess, 0, nullptr, 0)};
    // Requests other than these two are answered with a stall rather than silence, so the host
    // gets a completion.
    if (requestType != 0x80 || code != kGetDescriptor)
        return {transferAnswer(request, kUsbControlAnswer, kStall, 0, nullptr, 0)};
    std::vector<uint8_t> data = descriptor(high(value), low(value));
    if (data.empty())
        return {transferAnswer(request, kUsbControlAnswer, kStall, 0, nullptr, 0)};
    // Cuts the data to the length asked and never pads it: the 32-byte configuration asked with
    // length 9 returns its first 9 bytes, asked with 255 it returns 32.
    data.resize(std::min<size_t>(data.size(), length));
    bytesIn += data.size();
    return {transferAnswer(request, kUsbControlAnswer, kSuccess, static_cast<uint32_t>(data.size()), data.data(),
                           data.size())};
}

std::vector<SimMessage> SimUsbDevice::answerBulk(const SimMessage& request)
{
    const std::vector<uint8_t>& p = request.payload;
    if (p.size() < kTransferSetup)
        return {};
    ++bulk;
    const bool in = (p[0] & 0x80) != 0;
    // Bulk set-up holds a 32-bit length at offset 4, unlike the 16-bit one of a control request at
    // 6.
    const uint32_t length = getLe32(&p[4]);
    if (!in) {
        // The OUT data is taken as far as it came.
        const uint32_t taken = static_cast<uint32_t>(std::min<size_t>(length, p.size() - kTransferSetup));
        bytesOut += taken;
        return {transferAnswer(request, kUsbBulkAnswer, kSuccess, taken, nullptr, 0)};
    }
    // An IN transfer is filled to the length asked, within the frame limit.
    const uint32_t size = std::min<uint32_t>(length, kLargestInTransfer);
    bytesIn += size;
    return {transferAnswer(request, kUsbBulkAnswer, kSuccess, size, inPattern().data(), size)};
}

// Completes every packet: an OUT packet is taken whole, an IN packet returns
// half its length (so that a compact completion really packs). A server
// asked in the compact form answers an IN request compactly.
std::vector<SimMessage> SimUsbDevice::answerIso(const SimMessage& request)
{
    const std::vector<uint8_t>& p = request.payload;
    if (p.size() < kIsoRequestDescriptors)
        return {};
    const uint32_t count = getLe32(&p[kIsoCountOffset]);
    // The count is bounded first, so the table size stays small (at most 65535 * 12 bytes) and the
    // loops below stay inside the payload.
    if (count > kIsoPacketLimit || p.size() < kIsoRequestDescriptors + size_t(count) * kIsoDescriptorSize)
        return {};
    ++iso;
    const bool in = (p[0] & 0x80) != 0;
    // OUT completions carry no data, so they always travel in the plain form.
    const bool compact = in && request.type == kUsbIsoCompact;
    std::vector<uint32_t> lengths(count), actuals(count);
    // 64 bits wide, because the 32-bit lengths of many packets can add up past 32 bits.
    uint64_t slots = 0, valid = 0;
    for (uint32_t i = 0; i < count; ++i) {
        lengths[i] = getLe32(&p[kIsoRequestDescriptors + i * kIsoDescriptorSize]);
        // Halving rounds down: an IN packet of 5 bytes returns 2.
        actuals[i] = in ? lengths[i] / 2 : lengths[i];
        slots += lengths[i];
        valid += actuals[i];
    }
    // Bounds the memory an IN answer takes. The request has been counted by now, though it gets no
    // answer.
    if (in && slots > 0x100000)
        return {};
    // Two IN packets of 100 and 60 bytes return 50 and 30: the plain form reserves 160 bytes, the
    // compact form 80.
    const size_t dataArea = !in ? 0 : compact ? valid : slots;
    std::vector<uint8_t> payload(kIsoAnswerDescriptors + count * kIsoDescriptorSize + dataArea, 0);
    // The total: bytes transferred, which is also the packed size of a compact answer.
    putLe32(payload.data(), static_cast<uint32_t>(valid));
    size_t at = kIsoAnswerDescriptors + count * kIsoDescriptorSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = &payload[kIsoAnswerDescriptors + i * kIsoDescriptorSize];
        // Each entry holds the length asked and the length moved; its last four bytes stay zero.
        putLe32(d, lengths[i]);
        putLe32(d + 4, actuals[i]);
        if (!in)
            continue;
        // Starting at the packet's index makes neighbouring packets differ, so misplaced data
        // shows.
        for (uint32_t b = 0; b < actuals[i]; ++b)
            payload[at + b] = static_cast<uint8_t>(i + b);
        // In the example of 100 and 60 bytes, the second packet starts 100 bytes into the data in
        // the plain form, with the unused half left zero, and 50 bytes in when compact.
        at += compact ? actuals[i] : lengths[i];
    }
    (in ? bytesIn : bytesOut) += valid;
    SimMessage answer(compact ? kUsbIsoCompactAnswer : kUsbIsoAnswer, std::move(payload), request.address);
    answer.context = request.context;
    return {answer};
}

} // namespace simserver
