/*
 * Packs three strings behind a fixed header of their lengths, and unpacks such bytes after
 * checking the lengths against the size. Lengths are written and read byte by byte, so the format
 * does not depend on the machine's byte order.
 */
#include "admin/channel/RemoteExecRecord.h"

#include <limits>

namespace {

void putLength(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    // 300 is 0x12C and goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t lengthAt(const uint8_t* data, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return value;
}

} // namespace

bool RemoteExecRecord::encode(std::vector<uint8_t>& out) const
{
    const std::string* parts[] = {&execText, &callbackName, &callbackArg};
    // Summed in 64 bits so that the total cannot wrap before it is tested; "run", "cb" and an
    // empty argument give 12 + 3 + 2 + 0 = 17.
    const uint64_t total =
        uint64_t{kHeaderBytes} + uint64_t{execText.size()} + uint64_t{callbackName.size()} + callbackArg.size();
    if (total > std::numeric_limits<uint32_t>::max())
        return false;
    out.assign(kHeaderBytes, 0);
    out.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i < 3; ++i) {
        putLength(out, 4 * i, static_cast<uint32_t>(parts[i]->size()));
    }
    for (const std::string* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return true;
}

bool RemoteExecRecord::decode(const uint8_t* data, size_t size, RemoteExecRecord& out)
{
    if (!data || size < kHeaderBytes)
        return false;
    const uint64_t len1 = lengthAt(data, 0);
    const uint64_t len2 = lengthAt(data, 4);
    const uint64_t len3 = lengthAt(data, 8);
    // Even three lengths of 0xFFFFFFFF add up in 64 bits without wrapping; out is written only
    // after this test.
    if (kHeaderBytes + len1 + len2 + len3 > size)
        return false;
    const char* text = reinterpret_cast<const char*>(data) + kHeaderBytes;
    out.execText.assign(text, static_cast<size_t>(len1));
    out.callbackName.assign(text + len1, static_cast<size_t>(len2));
    out.callbackArg.assign(text + len1 + len2, static_cast<size_t>(len3));
    return true;
}
