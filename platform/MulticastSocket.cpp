/*
 * Wraps one IPv4 UDP socket for multicast and turns a failing errno into a Windows Sockets code,
 * its text and the last socket error. open() must come first, since the other calls work on its
 * descriptor. The stored error describes the latest failure; a later success does not clear it. A
 * process-wide table lets tests make a chosen step fail before its system call.
 */
#include "platform/MulticastSocket.h"

#include "platform/SocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace platform {
namespace {

// One slot per step, holding an errno or 0 for none, shared by all sockets of the process. A slot
// is not used up: the step keeps failing until clearInjection or a new value.
std::array<std::atomic<int>, static_cast<size_t>(MulticastSocket::Step::Count)>& injections()
{
    static std::array<std::atomic<int>, static_cast<size_t>(MulticastSocket::Step::Count)> table{};
    return table;
}

} // namespace

MulticastSocket::~MulticastSocket()
{
    close();
}

void MulticastSocket::injectFailure(Step step, int posixErrno)
{
    injections()[static_cast<size_t>(step)] = posixErrno;
}

void MulticastSocket::clearInjection()
{
    for (auto& slot : injections())
        slot = 0;
}

bool MulticastSocket::injected(Step step)
{
    int err = injections()[static_cast<size_t>(step)].load();
    if (err == 0)
        return false;
    // fail() records the error and returns false, so the negation reports true: a failure was
    // injected.
    return !fail(err);
}

// Returns false in every case, which allows the form "call succeeded || fail(errno)" in the
// methods below.
bool MulticastSocket::fail(int posixErrno)
{
    errorCode = winsockFromErrno(posixErrno);
    errorText = std::strerror(posixErrno);
    setLastSocketError(errorCode);
    return false;
}

bool MulticastSocket::open()
{
    close();
    if (injected(Step::Open))
        return false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd >= 0 || fail(errno);
}

// Has to be called before bind() to affect it.
void MulticastSocket::setReuseAddress(bool on)
{
    int value = on ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

void MulticastSocket::setMulticastTtl(uint8_t ttl)
{
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
}

void MulticastSocket::setMulticastLoop(bool on)
{
    // One byte is enough for the IP multicast options on Linux, whereas SO_REUSEADDR needs a full
    // int.
    uint8_t value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value));
}

bool MulticastSocket::joinGroup(const in_addr& group, const in_addr& interfaceAddress)
{
    if (injected(Step::Join))
        return false;
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface = interfaceAddress;
    return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0 || fail(errno);
}

bool MulticastSocket::bind(const sockaddr_in& local)
{
    if (injected(Step::Bind))
        return false;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 || fail(errno);
}

bool MulticastSocket::localAddress(sockaddr_in& out)
{
    if (injected(Step::LocalAddress))
        return false;
    socklen_t length = sizeof(out);
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&out), &length) == 0 || fail(errno);
}

bool MulticastSocket::setNonBlocking()
{
    if (injected(Step::NonBlocking))
        return false;
    // The current flags are read first, so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL, 0);
    return (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) || fail(errno);
}

bool MulticastSocket::sendTo(const uint8_t* data, size_t length, const sockaddr_in& destination)
{
    if (injected(Step::Send))
        return false;
    ssize_t sent =
        ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    if (sent < 0)
        return fail(errno);
    // A datagram goes out as a whole, so a short count is reported as a failure, not continued.
    return static_cast<size_t>(sent) == length || fail(EMSGSIZE);
}

long MulticastSocket::receiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in& from)
{
    if (injected(Step::Receive))
        return -1;
    socklen_t length = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    ssize_t got = ::recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // 0 is an empty datagram, not a closed connection. A datagram longer than the capacity is cut
    // to it without an error.
    if (got >= 0)
        return static_cast<long>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nothing waiting on a non-blocking socket, not a time-out.
        errorCode = wsa::WouldBlock;
        errorText = std::strerror(errno);
        setLastSocketError(errorCode);
        return -1;
    }
    fail(errno);
    return -1;
}

void MulticastSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    // Makes a repeated close() do nothing, so it cannot hit a descriptor number reused elsewhere.
    fd = -1;
}

} // namespace platform
