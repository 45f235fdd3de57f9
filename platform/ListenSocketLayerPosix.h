#pragma once
// ListenSocketLayer over POSIX sockets; errno becomes the Windows Sockets
// code (winsockFromErrno).

#include "platform/ListenSocketLayer.h"

namespace platform {

class ListenSocketLayerPosix : public ListenSocketLayer {
public:
    int resolveWildcard(const char* service, const AddressHints& hints, AddressList& out) override;
    int setDualStack(int socket) override;
    int setReuseAddress(int socket) override;
    int bind(int socket, const sockaddr* address, socklen_t length) override;
    int listen(int socket, int backlog) override;
    int localName(int socket, sockaddr* address, socklen_t* length) override;
    int waitReadable(int socket, int timeoutMs) override;
    int accept(int socket, sockaddr* address, socklen_t* length) override;
    int nameInfo(const sockaddr* address, socklen_t length, std::string& host, std::string& service) override;

    static constexpr size_t HostTextSize = 1025;
    static constexpr size_t ServiceTextSize = 32;
};

} // namespace platform
