#include "platform/SocketLayerPosix.h"

#include "platform/SocketErrors.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform {

namespace {

// Records errno as the thread's last socket error and passes the result on.
template <typename T>
T finish(T result)
{
    setLastSocketError(result < 0 ? winsockFromErrno(errno) : 0);
    return result;
}

} // namespace

int SocketLayerPosix::open(int family, int type, int protocol)
{
    return finish(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int SocketLayerPosix::setNoDelay(int socket)
{
    int on = 1;
    return finish(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
}

int SocketLayerPosix::setBlocking(int socket, bool blocking)
{
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return finish(flags);
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return finish(::fcntl(socket, F_SETFL, flags) < 0 ? -1 : 0);
}

int SocketLayerPosix::connect(int socket, const sockaddr* address, socklen_t length)
{
    return finish(::connect(socket, address, length));
}

int SocketLayerPosix::waitWritable(int socket, int timeoutMs)
{
    pollfd p{socket, POLLOUT, 0};
    return finish(::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs));
}

int SocketLayerPosix::pendingError(int socket, int* error)
{
    int value = 0;
    socklen_t length = sizeof value;
    int result = finish(::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length));
    if (result == 0 && error)
        *error = winsockFromErrno(value);
    return result;
}

long SocketLayerPosix::recv(int socket, void* buffer, size_t length, int flags)
{
    return finish(static_cast<long>(::recv(socket, buffer, length, flags)));
}

long SocketLayerPosix::send(int socket, const void* buffer, size_t length, int flags)
{
    return finish(static_cast<long>(::send(socket, buffer, length, flags | MSG_NOSIGNAL)));
}

int SocketLayerPosix::shutdown(int socket)
{
    return finish(::shutdown(socket, SHUT_RDWR));
}

int SocketLayerPosix::close(int socket)
{
    return finish(::close(socket));
}

int SocketLayerPosix::peerName(int socket, sockaddr* address, socklen_t* length)
{
    return finish(::getpeername(socket, address, length));
}

int SocketLayerPosix::resolve(const std::string& host, const std::string& port,
                              const AddressHints& hints, AddressList& out)
{
    addrinfo want{};
    want.ai_flags = hints.flags;
    want.ai_family = hints.family;
    want.ai_socktype = hints.socketType;
    want.ai_protocol = hints.protocol;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(host.c_str(), port.c_str(), &want, &list);
    if (result != 0)
        return result;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedAddress entry;
        entry.family = a->ai_family;
        entry.socketType = a->ai_socktype;
        entry.protocol = a->ai_protocol;
        std::memcpy(&entry.address, a->ai_addr, a->ai_addrlen);
        entry.addressLength = a->ai_addrlen;
        out.push_back(entry);
    }
    ::freeaddrinfo(list);
    return 0;
}

std::string SocketLayerPosix::resolverErrorText(int code)
{
    return ::gai_strerror(code);
}

} // namespace platform
