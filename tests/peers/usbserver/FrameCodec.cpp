/*
 * Turns encoded messages into length-prefixed frames and cuts a received byte stream back into
 * them. build() picks a plain or LZ4 body and puts the matching header in front. On the way in,
 * feed() appends bytes to a buffer and next() has to be called until it returns false, since one
 * feed may complete several frames. A compressed size of 0 marks a plain body in both directions.
 */
#include "FrameCodec.h"

#include "SimMessage.h"

#include <lz4.h>

#include <cstring>

namespace simserver {

std::vector<uint8_t> FrameCodec::header(uint32_t compressedSize, uint32_t uncompressedSize)
{
    std::vector<uint8_t> bytes(kFrameHeaderSize);
    putLe32(&bytes[0], compressedSize);
    putLe32(&bytes[4], uncompressedSize);
    return bytes;
}

std::vector<uint8_t> FrameCodec::lz4Block(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(block.data()),
                                 static_cast<int>(data.size()), static_cast<int>(block.size()));
    // LZ4 returns 0 on failure, which becomes an empty block; build() then falls back to the plain
    // body.
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return block;
}

std::vector<uint8_t> FrameCodec::build(const std::vector<uint8_t>& message, Compression mode, uint32_t compressionLimit)
{
    std::vector<uint8_t> body;
    // The limit is exclusive: at 384, Auto leaves a 384-byte message plain and tries LZ4 on 385
    // bytes.
    bool offer = mode == Compression::Always || (mode == Compression::Auto && message.size() > compressionLimit);
    if (offer) {
        body = lz4Block(message);
        if (body.empty() || body.size() >= message.size())
            body.clear();
    }
    auto size = static_cast<uint32_t>(message.size());
    std::vector<uint8_t> frame = header(static_cast<uint32_t>(body.size()), size);
    const std::vector<uint8_t>& payload = body.empty() ? message : body;
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void FrameParser::feed(const uint8_t* data, size_t size)
{
    if (failed() || size == 0)
        return;
    // Drop what has been consumed before growing, so the buffer stays small.
    if (start > 0) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    pending.insert(pending.end(), data, data + size);
}

bool FrameParser::next(Frame& out)
{
    if (failed() || pending.size() - start < kFrameHeaderSize)
        return false;
    const uint8_t* head = pending.data() + start;
    uint32_t compressed = getLe32(head);
    uint32_t uncompressed = getLe32(head + 4);
    // Checked before waiting for the body, so an oversize claim faults on its 8 header bytes alone
    // and both sizes fit the int casts below.
    if (compressed > kFrameLimit || uncompressed > kFrameLimit) {
        fault = "frame size over the limit";
        return false;
    }
    size_t body = compressed ? compressed : uncompressed;
    // Nothing is consumed yet: the same header is read again once more bytes have been fed.
    if (pending.size() - start < kFrameHeaderSize + body)
        return false;
    const uint8_t* data = head + kFrameHeaderSize;
    out.compressedSize = compressed;
    out.uncompressedSize = uncompressed;
    out.message.assign(uncompressed, 0);
    if (compressed) {
        int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.message.data()),
                                    static_cast<int>(compressed), static_cast<int>(uncompressed));
        if (n < 0 || static_cast<uint32_t>(n) != uncompressed) {
            fault = "LZ4 block does not decode to the frame's size";
            return false;
        }
    } else if (body) {
        std::memcpy(out.message.data(), data, body);
    }
    // Only a whole, good frame moves start. With both sizes 0 that is 8 bytes, and the message
    // comes out empty.
    start += kFrameHeaderSize + body;
    if (start == pending.size()) {
        pending.clear();
        start = 0;
    }
    return true;
}

} // namespace simserver
