#pragma once
// The server side of the sockets the client uses (reverse listeners), and
// the wait for a socket to become readable (TLS reads wait with it, outside
// their lock). Shaped like SocketLayer: every call sets the calling thread's
// last socket error to a Windows Sockets code (SocketErrors.h). Opening,
// Nagle, shutdown, close and the resolver are SocketLayer's.
//
// The layer in use is process-wide: listenSocketLayer() gives it; tests put
// a ListenFaultInjector in front of the POSIX layer to make calls fail.

#include "platform/SocketLayer.h"

#include <sys/socket.h>

#include <string>

namespace platform {

class ListenSocketLayer {
public:
    virtual ~ListenSocketLayer() = default;

    // The resolver for the wildcard address (no host name): 0 and the
    // addresses, or a resolver code. A null service passes none at all.
    virtual int resolveWildcard(const char* service, const AddressHints& hints, AddressList& out) = 0;

    // IPV6_V6ONLY off, so an IPv6 socket also takes IPv4 peers. 0 or -1.
    virtual int setDualStack(int socket) = 0;
    // SO_REUSEADDR 1. 0 or -1.
    virtual int setReuseAddress(int socket) = 0;
    virtual int bind(int socket, const sockaddr* address, socklen_t length) = 0;
    virtual int listen(int socket, int backlog) = 0;
    // The socket's own address, like getsockname. 0 or -1.
    virtual int localName(int socket, sockaddr* address, socklen_t* length) = 0;
    // Like select for reading: 1 ready, 0 time-out, -1 failure. A negative
    // time-out waits for ever.
    virtual int waitReadable(int socket, int timeoutMs) = 0;
    // The accepted socket, or -1.
    virtual int accept(int socket, sockaddr* address, socklen_t* length) = 0;
    // Numeric host and service texts of an address: 0, or a resolver code
    // (EAI_*) whose text SocketLayer::resolverErrorText gives.
    virtual int nameInfo(const sockaddr* address, socklen_t length, std::string& host, std::string& service) = 0;
};

ListenSocketLayer& listenSocketLayer();
// Installs a layer (null: back to the POSIX one); gives the previous one.
// Only while no call of the layer runs.
ListenSocketLayer* installListenSocketLayer(ListenSocketLayer* layer);

} // namespace platform
