/*
 * Carries out the socket calls with their POSIX counterparts and hands the raw results to
 * recordSocketResult, which must come directly after the system call, before anything else can
 * change errno. Name resolution goes to resolveAddresses instead and reports resolver codes.
 */
#include "platform/SocketLayerPosix.h"

#include "platform/AddressResolution.h"
#include "platform/SocketCallResult.h"
#include "platform/SocketErrors.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

namespace platform {

int SocketLayerPosix::open(int family, int type, int protocol)
{
    // Setting close-on-exec at creation leaves no gap in which another thread could start a
    // program that inherits the descriptor.
    return recordSocketResult(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int SocketLayerPosix::setNoDelay(int socket)
{
    int on = 1;
    return recordSocketResult(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
}

int SocketLayerPosix::setBlocking(int socket, bool blocking)
{
    // The present flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return recordSocketResult(flags);
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return recordSocketResult(::fcntl(socket, F_SETFL, flags) < 0 ? -1 : 0);
}

int SocketLayerPosix::connect(int socket, const sockaddr* address, socklen_t length)
{
    return recordSocketResult(::connect(socket, address, length));
}

int SocketLayerPosix::waitWritable(int socket, int timeoutMs)
{
    pollfd p{socket, POLLOUT, 0};
    // A negative timeout waits without limit and 0 only checks. poll gives 1 when the socket is
    // ready and 0 on timeout. It also gives 1 for a failed connect, so the caller needs
    // pendingError to tell success from failure.
    return recordSocketResult(::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs));
}

int SocketLayerPosix::pendingError(int socket, int* error)
{
    int value = 0;
    socklen_t length = sizeof value;
    // Reading SO_ERROR also clears it on the socket, so a second query no longer sees the same
    // error.
    int result = recordSocketResult(::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length));
    if (result == 0 && error)
        *error = winsockFromErrno(value);
    return result;
}

long SocketLayerPosix::recv(int socket, void* buffer, size_t length, int flags)
{
    return recordSocketResult(static_cast<long>(::recv(socket, buffer, length, flags)));
}

long SocketLayerPosix::send(int socket, const void* buffer, size_t length, int flags)
{
    return recordSocketResult(static_cast<long>(::send(socket, buffer, length, flags | MSG_NOSIGNAL)));
}

int SocketLayerPosix::shutdown(int socket)
{
    // Both directions end here, but the descriptor stays allocated until close is called.
    return recordSocketResult(::shutdown(socket, SHUT_RDWR));
}

int SocketLayerPosix::close(int socket)
{
    return recordSocketResult(::close(socket));
}

int SocketLayerPosix::peerName(int socket, sockaddr* address, socklen_t* length)
{
    return recordSocketResult(::getpeername(socket, address, length));
}

int SocketLayerPosix::resolve(const std::string& host, const std::string& port, const AddressHints& hints,
                              AddressList& out)
{
    return resolveAddresses(host.c_str(), port.c_str(), hints, out);
}

std::string SocketLayerPosix::resolverErrorText(int code)
{
    return ::gai_strerror(code);
}

} // namespace platform
