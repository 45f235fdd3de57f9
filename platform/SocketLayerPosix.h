#pragma once
// The socket layer over POSIX sockets. Every call sets the thread's last
// socket error from errno through winsockFromErrno; sends never raise SIGPIPE.

#include "platform/SocketLayer.h"

namespace platform {

class SocketLayerPosix : public SocketLayer {
public:
    int open(int family, int type, int protocol) override;
    int setNoDelay(int socket) override;
    int setBlocking(int socket, bool blocking) override;
    int connect(int socket, const sockaddr* address, socklen_t length) override;
    int waitWritable(int socket, int timeoutMs) override;
    int pendingError(int socket, int* error) override;
    long recv(int socket, void* buffer, size_t length, int flags) override;
    long send(int socket, const void* buffer, size_t length, int flags) override;
    int shutdown(int socket) override;
    int close(int socket) override;
    int peerName(int socket, sockaddr* address, socklen_t* length) override;
    int resolve(const std::string& host, const std::string& port, const AddressHints& hints, AddressList& out) override;
    std::string resolverErrorText(int code) override;
};

} // namespace platform
