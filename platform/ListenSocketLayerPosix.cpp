/*
 * Carries out the listener calls with the POSIX socket functions. Most hand the system call's
 * return value straight to recordSocketResult, with no other call between them that could change
 * errno. resolveWildcard and nameInfo return a resolver code instead and set the last socket error
 * to 0.
 */
#include "platform/ListenSocketLayerPosix.h"

#include "platform/AddressResolution.h"
#include "platform/SocketCallResult.h"
#include "platform/SocketErrors.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

namespace platform {

int ListenSocketLayerPosix::resolveWildcard(const char* service, const AddressHints& hints, AddressList& out)
{
    int result = resolveAddresses(nullptr, service, hints, out);
    setLastSocketError(0);
    return result;
}

int ListenSocketLayerPosix::setDualStack(int socket)
{
    int off = 0;
    // With the option off, an IPv6 socket also takes IPv4 connections, whose peers appear as
    // ::ffff:a.b.c.d.
    return recordSocketResult(::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off));
}

int ListenSocketLayerPosix::setReuseAddress(int socket)
{
    int on = 1;
    return recordSocketResult(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

int ListenSocketLayerPosix::bind(int socket, const sockaddr* address, socklen_t length)
{
    return recordSocketResult(::bind(socket, address, length));
}

int ListenSocketLayerPosix::listen(int socket, int backlog)
{
    return recordSocketResult(::listen(socket, backlog));
}

int ListenSocketLayerPosix::localName(int socket, sockaddr* address, socklen_t* length)
{
    return recordSocketResult(::getsockname(socket, address, length));
}

int ListenSocketLayerPosix::waitReadable(int socket, int timeoutMs)
{
    pollfd p{socket, POLLIN, 0};
    // poll gives 0 on timeout and 1 when the socket is ready, which includes an error or hangup; a
    // negative timeout waits without limit.
    return recordSocketResult(::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs));
}

int ListenSocketLayerPosix::accept(int socket, sockaddr* address, socklen_t* length)
{
    // Setting close-on-exec within the call leaves no moment in which a program started by another
    // thread could inherit the socket.
    return recordSocketResult(::accept4(socket, address, length, SOCK_CLOEXEC));
}

int ListenSocketLayerPosix::nameInfo(const sockaddr* address, socklen_t length, std::string& host, std::string& service)
{
    char hostText[HostTextSize] = {};
    char serviceText[ServiceTextSize] = {};
    int result = ::getnameinfo(address, length, hostText, sizeof hostText, serviceText, sizeof serviceText,
                               NI_NUMERICHOST | NI_NUMERICSERV);
    setLastSocketError(0);
    // On failure host and service keep their earlier contents.
    if (result != 0)
        return result;
    host = hostText;
    service = serviceText;
    return 0;
}

} // namespace platform
