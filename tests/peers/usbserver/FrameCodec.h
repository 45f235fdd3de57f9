#pragma once
// Frames as the simulated server puts them on the wire and takes them off:
// an 8-byte header (compressed size, 0 for a plain body; uncompressed size;
// little-endian) and the body, plain or one raw LZ4 block. Both sizes are
// limited to 0x900000.

#include <cstdint>
#include <string>
#include <vector>

namespace simserver {

inline constexpr uint32_t kFrameLimit = 0x900000;
inline constexpr size_t kFrameHeaderSize = 8;

enum class Compression {
    Auto, // LZ4 above the compression limit, when the block is smaller than the message
    Never,
    Always, // LZ4 whenever the block is smaller than the message, whatever its size
};

struct Frame {
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    std::vector<uint8_t> message; // the decoded message bytes
};

class FrameCodec {
public:
    static std::vector<uint8_t> header(uint32_t compressedSize, uint32_t uncompressedSize);
    // A whole frame for the message bytes.
    static std::vector<uint8_t> build(const std::vector<uint8_t>& message, Compression mode,
                                      uint32_t compressionLimit = 384);
    // One raw LZ4 block of the data (empty when LZ4 fails).
    static std::vector<uint8_t> lz4Block(const std::vector<uint8_t>& data);
};

// Cuts a byte stream into frames. After a fault it takes nothing more.
class FrameParser {
public:
    void feed(const uint8_t* data, size_t size);
    // The next whole frame, if one is complete.
    bool next(Frame& out);
    bool failed() const { return !fault.empty(); }
    const std::string& error() const { return fault; }

private:
    std::vector<uint8_t> pending;
    size_t start = 0;
    std::string fault;
};

} // namespace simserver
