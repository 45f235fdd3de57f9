#include "platform/ListenSocketLayerPosix.h"

#include "platform/SocketErrors.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int finish(int result)
{
    setLastSocketError(result < 0 ? winsockFromErrno(errno) : 0);
    return result;
}

} // namespace

int ListenSocketLayerPosix::resolveWildcard(const char* service, const AddressHints& hints, AddressList& out)
{
    addrinfo want{};
    want.ai_flags = hints.flags;
    want.ai_family = hints.family;
    want.ai_socktype = hints.socketType;
    want.ai_protocol = hints.protocol;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(nullptr, service, &want, &list);
    setLastSocketError(0);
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

int ListenSocketLayerPosix::setDualStack(int socket)
{
    int off = 0;
    return finish(::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off));
}

int ListenSocketLayerPosix::setReuseAddress(int socket)
{
    int on = 1;
    return finish(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

int ListenSocketLayerPosix::bind(int socket, const sockaddr* address, socklen_t length)
{
    return finish(::bind(socket, address, length));
}

int ListenSocketLayerPosix::listen(int socket, int backlog)
{
    return finish(::listen(socket, backlog));
}

int ListenSocketLayerPosix::localName(int socket, sockaddr* address, socklen_t* length)
{
    return finish(::getsockname(socket, address, length));
}

int ListenSocketLayerPosix::waitReadable(int socket, int timeoutMs)
{
    pollfd p{socket, POLLIN, 0};
    return finish(::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs));
}

int ListenSocketLayerPosix::accept(int socket, sockaddr* address, socklen_t* length)
{
    return finish(::accept4(socket, address, length, SOCK_CLOEXEC));
}

int ListenSocketLayerPosix::nameInfo(const sockaddr* address, socklen_t length, std::string& host,
                                     std::string& service)
{
    char hostText[HostTextSize] = {};
    char serviceText[ServiceTextSize] = {};
    int result = ::getnameinfo(address, length, hostText, sizeof hostText, serviceText, sizeof serviceText,
                               NI_NUMERICHOST | NI_NUMERICSERV);
    setLastSocketError(0);
    if (result != 0)
        return result;
    host = hostText;
    service = serviceText;
    return 0;
}

} // namespace platform
