/*
 * Produces server traffic that a well-behaved server would not send. The builders return single
 * messages or raw frames, most of them joining a header to a body that need not agree with it.
 * HostileFlood repeats one such frame through an existing SimServer session, while DeafServer owns
 * its socket and talks to one client directly. Both run a worker thread that watches an atomic
 * stop flag, and their stop() joins it before the object goes away.
 */
#include "SimHostile.h"

#include "LoginScript.h"
#include "SimHub.h"
#include "SimSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simserver {

namespace {

constexpr uint8_t kBindAnswerType = 39;

// The sizes are written as given and never compared with the body, which is what lets callers
// build contradictory frames.
std::vector<uint8_t> frameOf(uint32_t compressedSize, uint32_t uncompressedSize, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> frame = FrameCodec::header(compressedSize, uncompressedSize);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

} // namespace

SimMessage makeBindAnswer(uint32_t address, int32_t status)
{
    std::vector<uint8_t> payload(kBindAnswerSize, 0);
    // The status takes the first four payload bytes and the rest stays zero; the cast keeps the
    // bit pattern of a negative status.
    putLe32(payload.data(), static_cast<uint32_t>(status));
    return SimMessage(kBindAnswerType, std::move(payload), address);
}

std::vector<uint8_t> oversizeFrame()
{
    // The header is enough: FrameParser rejects 0x900001 before it waits for a body.
    return FrameCodec::header(0, kFrameLimit + 1);
}

std::vector<uint8_t> badLz4Frame()
{
    // A literal run that claims far more bytes than follow it.
    const std::vector<uint8_t> body = {0xF0, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    // Both sizes are within the frame limit, so the frame gets past the size check and fails in
    // the decoder.
    return frameOf(static_cast<uint32_t>(body.size()), 4096, body);
}

std::vector<uint8_t> lengthMismatchFrame()
{
    std::vector<uint8_t> message = SimMessage(14, std::vector<uint8_t>(16, 0)).encode();
    // Overwrites the encoded payload length, 16, with 1000. The frame sizes stay correct, so
    // FrameParser passes the frame and the contradiction shows only when the message itself is
    // decoded.
    putLe32(message.data() + 29, 1000);
    return frameOf(0, static_cast<uint32_t>(message.size()), message);
}

std::vector<uint8_t> truncatedPlainFrame(uint32_t claimed, size_t given)
{
    std::vector<uint8_t> body(given, 0);
    // With room for a message header, its length field is made to agree with the claim, so only
    // the missing bytes are wrong. A shorter body is all zeros.
    if (given >= kHeaderSize) {
        body[0] = 14;
        putLe32(body.data() + 29, claimed - static_cast<uint32_t>(kHeaderSize));
    }
    return frameOf(0, claimed, body);
}

std::vector<uint8_t> inflatingFrame(uint8_t type, uint32_t address, uint32_t payloadLength)
{
    std::vector<uint8_t> message = SimMessage(type, std::vector<uint8_t>(payloadLength, 0), address).encode();
    std::vector<uint8_t> block = FrameCodec::lz4Block(message);
    // The header carries the real sizes, so the frame decodes normally as long as header and
    // payload together stay within kFrameLimit.
    return frameOf(static_cast<uint32_t>(block.size()), static_cast<uint32_t>(message.size()), block);
}

HostileFlood::HostileFlood(SimServer& server, const SimMessage& message, size_t limit)
    : HostileFlood(server, FrameCodec::build(message.encode(), Compression::Never), limit)
{ }

HostileFlood::HostileFlood(SimServer& server, std::vector<uint8_t> frame, size_t limit)
    : server(server), frame(std::move(frame))
{
    // Started in the body, once every member run() uses is initialised. The server is held by
    // reference and must outlive the flood.
    thread = std::thread(&HostileFlood::run, this, limit);
}

HostileFlood::~HostileFlood()
{
    stop();
}

void HostileFlood::stop()
{
    // The flag is tested between sends, so the join waits for a sendRaw() in progress. A second
    // call finds nothing to join.
    stopping = true;
    if (thread.joinable())
        thread.join();
}

bool HostileFlood::waitForSent(size_t n, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count.load() < n) {
        // A flood that ended early, by a failed write or a limit below n, is not noticed: the wait
        // runs to the deadline and returns false.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void HostileFlood::run(size_t limit)
{
    while (!stopping && count.load() < limit) {
        if (!server.sendRaw(frame))
            return;
        // Counted only after a successful write, so a limit of 3 ends with sent() at 3 and a limit
        // of 0 sends nothing.
        ++count;
    }
}

DeafServer::~DeafServer()
{
    stop();
}

bool DeafServer::start()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !makePipe(wakeRead, wakeWrite)) {
        closeFd(listener);
        return false;
    }
    boundPort = ntohs(address.sin_port);
    thread = std::thread(&DeafServer::run, this);
    return true;
}

void DeafServer::stop()
{
    // Set before the poke, so that the thread finds the flag raised when it wakes.
    stopping = true;
    if (wakeWrite >= 0)
        poke(wakeWrite);
    if (thread.joinable())
        thread.join();
    // Closed only after the join, because run() uses the listener and the wake pipe until it
    // returns.
    closeFd(listener);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

void DeafServer::run()
{
    // Starting from kAcceptAgain makes the loop try at least once.
    int client = kAcceptAgain;
    while (!stopping && client == kAcceptAgain)
        client = acceptUntilWoken(listener, wakeRead);
    if (client < 0)
        return;
    // Small socket buffers, so that what the client sends backs up soon.
    int small = 4096;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A send time-out, so that a client that stops reading too does not hold
    // this thread past stop().
    timeval wait{0, 200000};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const std::vector<uint8_t> login =
        FrameCodec::build(makeLoginAnswer(LoginAnswerFields()).encode(), Compression::Never);
    const std::vector<uint8_t> request = FrameCodec::build(makeTimeRequest().encode(), Compression::Never);
    bool ok = ::send(client, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size());
    while (ok && !stopping) {
        // A time-out sends nothing, so the loop can start the frame afresh; it also brings the
        // thread back to the stop flag about every 200 ms.
        ssize_t n = ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(request.size())) {
            ++sentRequests;
            continue;
        }
        // A partial frame would corrupt the stream: finish it or give up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        ok = n > 0 && sendAll(client, request.data() + n, request.size() - static_cast<size_t>(n));
    }
    // Stopping while writes still succeed leaves this false; only a failed send sets it.
    gone = !ok;
    closeFd(client);
}

} // namespace simserver
