/*
 * Builds login answers and registers the handlers that return them and the ping answers.
 * makeLoginAnswer() fills a zeroed full-size message by absolute offsets, then drops the header
 * part and sizes the payload. installLoginScript() builds that answer once and hands it to the
 * server inside a handler. The time request and the port finder stand apart from this path.
 */
#include "LoginScript.h"

#include "SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace simserver {

namespace {

// The whole answer as a message, before it is cut to its length.
constexpr size_t kAnswerEnd = 756;

// Bytes past a short text stay zero from the buffer: "SIM-000123" in the 37-byte serial field
// copies 10 bytes and leaves 27 zeros.
void putAnswerText(std::vector<uint8_t>& m, size_t offset, size_t size, const std::string& text)
{
    std::memcpy(&m[offset], text.data(), std::min(size, text.size()));
}

template <size_t N>
void putAnswerBytes(std::vector<uint8_t>& m, size_t offset, const std::array<uint8_t, N>& bytes)
{
    std::memcpy(&m[offset], bytes.data(), N);
}

} // namespace

SimMessage makeLoginAnswer(const LoginAnswerFields& f)
{
    std::vector<uint8_t> m(kAnswerEnd, 0);
    m[33] = f.version;
    putAnswerText(m, 34, 128, f.serverName);
    putAnswerText(m, 162, 37, f.serial);
    putAnswerBytes(m, 201, f.uuid);
    m[217] = f.major;
    m[218] = f.minor;
    m[219] = f.revision;
    m[220] = f.remoteAdmin;
    putAnswerText(m, 221, 256, f.hostname);
    putAnswerText(m, 477, 256, f.interfaceName);
    m[733] = f.farlinkAvailable;
    m[734] = f.farlinkEnabled;
    putAnswerBytes(m, 735, f.farlinkId);
    putAnswerBytes(m, 751, f.farlinkPin);
    m[755] = static_cast<uint8_t>(f.farlinkAuthorized);
    std::vector<uint8_t> payload(m.begin() + kHeaderSize, m.end());
    // Offsets count from the message start, this length from the payload: 444 keeps bytes 33 to
    // 476, ending right after the host name. A length over 723 pads with zeros.
    payload.resize(f.payloadLength, 0);
    return SimMessage(kLoginAnswerType, std::move(payload));
}

void installLoginScript(SimServer& server, const LoginBehaviour& behaviour)
{
    if (behaviour.answerLogin) {
        SimMessage answer = makeLoginAnswer(behaviour.answer);
        auto delay = behaviour.answerDelay;
        // The handler holds its own copies, so a later change to the behaviour takes effect only
        // with another install.
        server.setHandler(kLoginType, [answer, delay](const SimMessage&) {
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
            return std::vector<SimMessage>{answer};
        });
    } else {
        // Removes a handler left by an earlier install, which would otherwise go on answering.
        server.clearHandler(kLoginType);
    }
    if (behaviour.answerPings) {
        server.setHandler(kPingType,
                          [](const SimMessage&) { return std::vector<SimMessage>{SimMessage(kPingAnswerType)}; });
    } else {
        server.clearHandler(kPingType);
    }
}

SimMessage makeTimeRequest()
{
    return SimMessage(kTimeRequestType);
}

uint16_t unusedLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // The port is still 0 here, so the kernel chooses one and getsockname() reads the choice back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace simserver
