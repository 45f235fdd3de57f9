#include "core/transport/Transport.h"

#include "contract/Application.h"
#include "core/wire/Message.h"
#include "platform/SocketErrors.h"

#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace {

// The texts of a failed read or write, picked by the result and the last
// socket error. The last row (any other error) is formatted by the caller.
enum class FailureKind { Graceful, Closed, SocketClosed, Abrupt, Other };

FailureKind classifyFailure(int result, int lastError)
{
    if (result == 0)
        return FailureKind::Graceful;
    if (lastError == 0)
        return FailureKind::Closed;
    if (lastError == platform::wsa::Interrupted)
        return FailureKind::SocketClosed;
    if (lastError == platform::wsa::ConnectionReset)
        return FailureKind::Abrupt;
    return FailureKind::Other;
}

struct FailureTexts {
    FailureKind kind;
    const char* rx;
    const char* tx;
};

const FailureTexts failureTable[] = {
    {FailureKind::Graceful, "Connection %d remotely disconnected gracefully (rx)",
     "Connection %d remotely disconnected gracefully (tx)"},
    {FailureKind::Closed, "Connection %d closed (rx)", "Connection %d closed (tx)"},
    {FailureKind::SocketClosed, "Connection %d socket closed (rx)", "Connection %d socket closed (tx)"},
    {FailureKind::Abrupt, "Connection %d remotely disconnected abruptly (rx)",
     "Connection %d remotely disconnected abruptly (tx)"},
};

const FailureTexts* findFailureTexts(FailureKind kind)
{
    for (const FailureTexts& t : failureTable) {
        if (t.kind == kind)
            return &t;
    }
    return nullptr;
}

} // namespace

Transport::Transport(Application* application, const wxString& host, int port, bool ssl, const TransportId& transportId)
    : host(host), port(port), ssl(ssl), application(application), transportId(transportId)
{
    long limit = cfg::CompressionLimit.def;
    if (application)
        limit = application->configReadLong(cfg::CompressionLimit.path, cfg::CompressionLimit.def);
    // Stored as the 32-bit integer the setting names; a negative value compares
    // as a huge unsigned one, so it switches compression off.
    compressionLimit = static_cast<int>(limit);
}

Transport::~Transport() = default;

bool Transport::stopRequested() const
{
    return owner && owner->stopReceiving.load();
}

int Transport::ownerId() const
{
    return owner ? static_cast<int>(owner->connectionId) : 0;
}

wxString Transport::getPeerAddressString()
{
    sockaddr_storage storage{};
    socklen_t length = 128;
    static_assert(sizeof(storage) >= 128, "peer-name buffer");
    if (getPeerName(reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return wxString();
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            return wxString();
        return wxString::FromUTF8(text);
    }
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
            return wxString();
        return wxString::FromUTF8(text).Left(64);
    }
    return wxString();
}

bool Transport::growBuffer(Buffer& buffer, uint32_t& capacity, uint32_t needed)
{
    if (buffer && capacity >= needed)
        return true;
    // Contents are not kept: the old block goes before the new one is taken.
    buffer.reset();
    capacity = 0;
    // At least one byte, so that an empty frame still has a valid buffer.
    buffer.reset(static_cast<uint8_t*>(std::malloc(needed ? needed : 1)));
    if (!buffer)
        return false;
    capacity = needed;
    return true;
}

bool Transport::growRawBuffer(uint8_t*& buffer, uint32_t& capacity, uint32_t needed)
{
    if (buffer && capacity >= needed)
        return true;
    std::free(buffer);
    capacity = 0;
    buffer = static_cast<uint8_t*>(std::malloc(needed ? needed : 1));
    if (!buffer)
        return false;
    capacity = needed;
    return true;
}

int Transport::recvSome(uint8_t* buffer, int length)
{
    return recv(buffer, length);
}

uint32_t Transport::takeAhead(uint8_t* buffer, uint32_t length)
{
    uint32_t n = std::min(length, aheadEnd - aheadStart);
    if (n) {
        std::memcpy(buffer, aheadBuffer.get() + aheadStart, n);
        aheadStart += n;
    }
    return n;
}

int Transport::readStep(uint8_t* buffer, uint32_t want)
{
    // Large reads go straight into place; small ones (frame headers, short
    // messages) through the read-ahead, which picks up whatever else has
    // arrived, so a stream of small frames costs few system calls.
    if (want >= ReadAheadSize)
        return ssl ? sslRead(buffer, static_cast<int>(want)) : recv(buffer, static_cast<int>(want));
    uint32_t capacity = aheadCapacity;
    if (!growBuffer(aheadBuffer, capacity, ReadAheadSize)) {
        aheadCapacity = 0;
        return ssl ? sslRead(buffer, static_cast<int>(want)) : recv(buffer, static_cast<int>(want));
    }
    aheadCapacity = capacity;
    int result = ssl ? sslRead(aheadBuffer.get(), static_cast<int>(ReadAheadSize))
                     : recvSome(aheadBuffer.get(), static_cast<int>(ReadAheadSize));
    if (result <= 0)
        return result;
    aheadStart = 0;
    aheadEnd = std::min(static_cast<uint32_t>(result), ReadAheadSize);
    return static_cast<int>(takeAhead(buffer, want));
}

Transport::ReadResult Transport::readFully(uint8_t* buffer, uint32_t length, ReadPart part)
{
    uint32_t done = takeAhead(buffer, length);
    while (done < length) {
        uint32_t want = length - done;
        int result = readStep(buffer + done, want);
        if (result > 0) {
            done += std::min(static_cast<uint32_t>(result), want);
            if (done < length && stopRequested())
                return ReadResult::Stopped;
            continue;
        }
        if (result < 0 && platform::lastSocketError() == platform::wsa::TimedOut && !stopRequested())
            continue;
        logReadFailure(result, part);
        return ReadResult::Failed;
    }
    return ReadResult::Complete;
}

void Transport::logReadFailure(int result, ReadPart part)
{
    if (owner && owner->sendEnded.load())
        return;
    int lastError = platform::lastSocketError();
    FailureKind kind = classifyFailure(result, lastError);
    if (const FailureTexts* texts = findFailureTexts(kind)) {
        wxLogMessage(texts->rx, ownerId());
        return;
    }
    int code = ssl ? getLastError(result) : lastError;
    if (part == ReadPart::Header)
        wxLogMessage("Connection %d receiving msg size didnt complete due to error %d, %s", ownerId(), code, "");
    else
        wxLogMessage("Connection %d receiving msg data didnt complete due to error %d, %s", ownerId(), code, "");
}

void Transport::logWriteFailure(int result)
{
    if (owner && owner->receiveEnded.load())
        return;
    int lastError = platform::lastSocketError();
    FailureKind kind = classifyFailure(result, lastError);
    if (const FailureTexts* texts = findFailureTexts(kind)) {
        wxLogMessage(texts->tx, ownerId());
        return;
    }
    int code = ssl ? getLastError(result) : lastError;
    wxLogMessage("Connection %d sending msg didnt complete due to error %d, %s", ownerId(), code, "");
}

uint8_t* Transport::readMsg()
{
    if (stopRequested())
        return nullptr;
    uint8_t header[FrameHeaderSize];
    if (readFully(header, sizeof header, ReadPart::Header) != ReadResult::Complete)
        return nullptr;
    uint32_t compressedSize = msg::readLe32(header);
    uint32_t uncompressedSize = msg::readLe32(header + 4);
    if (compressedSize > MaxFrameSize || uncompressedSize > MaxFrameSize) {
        wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u", compressedSize, uncompressedSize);
        return nullptr;
    }
    if (compressedSize == 0)
        return readPlainBody(uncompressedSize);
    return readCompressedBody(compressedSize, uncompressedSize);
}

bool Transport::holdsWholeFrame() const
{
    const uint32_t held = aheadEnd - aheadStart;
    if (!aheadBuffer || held < FrameHeaderSize)
        return false;
    const uint8_t* header = aheadBuffer.get() + aheadStart;
    const uint32_t compressedSize = msg::readLe32(header);
    const uint64_t body = compressedSize ? compressedSize : msg::readLe32(header + 4);
    return FrameHeaderSize + body <= held;
}

Transport::ReadResult Transport::readGrowing(Buffer& block, uint32_t& capacity, uint32_t size)
{
    // The block grows with the bytes that have arrived, never ahead of them
    // by more than what has come: a header may claim 9 MiB that never follow.
    uint32_t done = 0;
    while (done < size) {
        const uint32_t target = std::min(size, std::max(ReadAheadSize, done * 2));
        if (capacity < target) {
            auto* grown = static_cast<uint8_t*>(std::realloc(block.get(), target));
            if (!grown) {
                wxLogError("Out of memory for a message of %u bytes", size);
                return ReadResult::Failed;
            }
            block.release();
            block.reset(grown);
            capacity = target;
        }
        if (stopRequested())
            return ReadResult::Stopped;
        ReadResult result = readFully(block.get() + done, target - done, ReadPart::Body);
        if (result != ReadResult::Complete)
            return result;
        done = target;
    }
    return ReadResult::Complete;
}

void Transport::shrinkScratch()
{
    // RX thread only. One large message must not keep its buffer for the connection's life.
    if (readBufferSize > static_cast<int32_t>(ScratchKeepSize)) {
        readBuffer.reset();
        readBufferSize = 0;
    }
}

uint8_t* Transport::readPlainBody(uint32_t size)
{
    // A plain body is read straight into the block handed to the caller, so
    // the bulk of the traffic is copied once, by the socket.
    // A body shorter than a header is no message: refused before anything
    // is read into it (the stream is lost either way).
    if (size < msg::HeaderSize) {
        isWholeMessage(nullptr, size);
        return nullptr;
    }
    Buffer message;
    uint32_t capacity = 0;
    if (readGrowing(message, capacity, size) != ReadResult::Complete)
        return nullptr;
    if (!isWholeMessage(message.get(), size))
        return nullptr;
    return message.release();
}

uint8_t* Transport::readCompressedBody(uint32_t compressedSize, uint32_t uncompressedSize)
{
    // A body that fits the read-ahead is decoded where the socket put it;
    // only a larger one is gathered in the read buffer first.
    const uint8_t* body = nullptr;
    if (compressedSize <= ReadAheadSize && haveAheadBuffer()) {
        if (fillAhead(compressedSize) != ReadResult::Complete)
            return nullptr;
        body = aheadBuffer.get() + aheadStart;
        aheadStart += compressedSize;
    } else {
        uint32_t capacity = static_cast<uint32_t>(readBufferSize);
        ReadResult read = readGrowing(readBuffer, capacity, compressedSize);
        readBufferSize = static_cast<int32_t>(capacity);
        if (read != ReadResult::Complete) {
            shrinkScratch();
            return nullptr;
        }
        body = readBuffer.get();
    }
    uint8_t* message = decodeBody(body, compressedSize, uncompressedSize);
    shrinkScratch();
    return message;
}

uint8_t* Transport::decodeBody(const uint8_t* body, uint32_t compressedSize, uint32_t uncompressedSize)
{
    // Decoded straight into the block handed on; allocated only now that the
    // whole compressed body has arrived.
    msg::Ptr message(static_cast<uint8_t*>(std::malloc(uncompressedSize ? uncompressedSize : 1)));
    if (!message) {
        wxLogError("Out of memory for a message of %u bytes", uncompressedSize);
        return nullptr;
    }
    int result = LZ4_decompress_safe(reinterpret_cast<const char*>(body), reinterpret_cast<char*>(message.get()),
                                     static_cast<int>(compressedSize), static_cast<int>(uncompressedSize));
    if (result < 0) {
        wxLogError("Message decompression error (%d:%d:%d)", static_cast<int>(uncompressedSize),
                   static_cast<int>(compressedSize), result);
        return nullptr;
    }
    if (static_cast<uint32_t>(result) != uncompressedSize) {
        wxLogError("Data stream corruption, frame of %u bytes decoded to %d bytes", uncompressedSize, result);
        return nullptr;
    }
    if (!isWholeMessage(message.get(), uncompressedSize))
        return nullptr;
    return message.release();
}

bool Transport::haveAheadBuffer()
{
    uint32_t capacity = aheadCapacity;
    const bool have = growBuffer(aheadBuffer, capacity, ReadAheadSize);
    aheadCapacity = have ? capacity : 0;
    return have;
}

Transport::ReadResult Transport::fillAhead(uint32_t length)
{
    if (aheadStart == aheadEnd)
        aheadStart = aheadEnd = 0;
    if (ReadAheadSize - aheadStart < length) {
        // The frame would run past the buffer's end: what of it has come
        // moves to the front.
        std::memmove(aheadBuffer.get(), aheadBuffer.get() + aheadStart, aheadEnd - aheadStart);
        aheadEnd -= aheadStart;
        aheadStart = 0;
    }
    while (aheadEnd - aheadStart < length) {
        if (stopRequested())
            return ReadResult::Stopped;
        const int room = static_cast<int>(ReadAheadSize - aheadEnd);
        int result = ssl ? sslRead(aheadBuffer.get() + aheadEnd, room) : recvSome(aheadBuffer.get() + aheadEnd, room);
        if (result > 0) {
            aheadEnd += std::min(static_cast<uint32_t>(result), static_cast<uint32_t>(room));
            continue;
        }
        if (result < 0 && platform::lastSocketError() == platform::wsa::TimedOut && !stopRequested())
            continue;
        logReadFailure(result, ReadPart::Body);
        return ReadResult::Failed;
    }
    return ReadResult::Complete;
}

bool Transport::isWholeMessage(const uint8_t* decoded, uint32_t decodedSize)
{
    // Nothing is handed on that the frame did not decode: the header must be
    // complete and its payload length must account for exactly the rest.
    if (decodedSize >= msg::HeaderSize &&
        msg::HeaderSize + static_cast<uint64_t>(msg::payloadLength(decoded)) == decodedSize)
        return true;
    wxLogError("Data stream corruption, message of %u bytes claims payloadLength=%u", decodedSize,
               decodedSize >= msg::HeaderSize ? msg::payloadLength(decoded) : 0u);
    return false;
}

uint32_t Transport::compressForSend(const uint8_t* message, uint32_t length, uint8_t* body) const
{
    if (length <= static_cast<uint32_t>(compressionLimit))
        return 0;
    int result = LZ4_compress_default(reinterpret_cast<const char*>(message), reinterpret_cast<char*>(body),
                                      static_cast<int>(length), static_cast<int>(length));
    return result > 0 ? static_cast<uint32_t>(result) : 0;
}

bool Transport::writeFully(const uint8_t* buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        int want = static_cast<int>(length - done);
        int result = ssl ? sslWrite(buffer + done, want) : send(buffer + done, want);
        if (result <= 0) {
            logWriteFailure(result);
            return false;
        }
        done += static_cast<uint32_t>(result) > static_cast<uint32_t>(want) ? static_cast<uint32_t>(want)
                                                                            : static_cast<uint32_t>(result);
    }
    return true;
}

bool Transport::sendMsg(uint8_t* message, uint8_t*& frameBuffer, uint32_t& frameBufferSize)
{
    if (!message)
        return false;
    uint64_t total = msg::totalLength(message);
    if (total > MaxFrameSize) {
        if (owner)
            owner->error = true;
        wxLogError("Msg too big (%u bytes) to send!", static_cast<unsigned>(total > UINT32_MAX ? UINT32_MAX : total));
        return false;
    }
    auto length = static_cast<uint32_t>(total);
    // Room for the message as it is: its compressed form, when it has one,
    // is no longer, and is written straight behind the frame header.
    if (!growRawBuffer(frameBuffer, frameBufferSize, length + static_cast<uint32_t>(FrameHeaderSize))) {
        wxLogError("Out of memory for a frame of %u bytes", length);
        return false;
    }
    uint8_t* body = frameBuffer + FrameHeaderSize;
    const uint32_t compressedSize = compressForSend(message, length, body);
    if (compressedSize == 0)
        std::memcpy(body, message, length);
    const uint32_t bodySize = compressedSize ? compressedSize : length;
    msg::writeLe32(frameBuffer, compressedSize);
    msg::writeLe32(frameBuffer + 4, length);
    const bool sent = writeFully(frameBuffer, bodySize + static_cast<uint32_t>(FrameHeaderSize));
    // The send side's buffer too goes back after a large message.
    if (frameBufferSize > ScratchKeepSize) {
        std::free(frameBuffer);
        frameBuffer = nullptr;
        frameBufferSize = 0;
    }
    if (!sent)
        return false;
    std::free(message);
    return true;
}

void Transport::close()
{
    freeSSL();
    aheadBuffer.reset();
    aheadCapacity = 0;
    aheadStart = aheadEnd = 0;
    readBuffer.reset();
    readBufferSize = 0;
}
