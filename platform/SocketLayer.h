#pragma once
// The sockets the client uses, shaped after what its callers need from
// Windows Sockets: every call sets the calling thread's last socket error to
// a Windows Sockets code (SocketErrors.h), so the callers' branches on 10004,
// 10035, 10055, 10060 and the connection-reset code run here as on Windows.
//
// The layer in use is process-wide: socketLayer() gives it; tests install a
// SocketFaultInjector in front of the POSIX layer to make any call fail.

#include <sys/socket.h>
#include <sys/types.h>
#include <netdb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One entry of a resolver answer, self-contained (no list to release).
struct ResolvedAddress {
    int family = AF_UNSPEC;
    int socketType = SOCK_STREAM;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
};
using AddressList = std::vector<ResolvedAddress>;

struct AddressHints {
    int flags = 0;
    int family = AF_UNSPEC;
    int socketType = 0;
    int protocol = 0;
};

class SocketLayer {
public:
    static constexpr int InvalidSocket = -1;

    virtual ~SocketLayer() = default;

#define SOCKET_CALL(result, name, parameters) virtual result name parameters = 0;
#include "platform/SocketLayerCalls.def"
};

// The layer in use (the POSIX one unless a test installed another).
SocketLayer& socketLayer();
// Installs a layer (null: back to the POSIX one); gives the previous one.
// Only while no socket call runs.
SocketLayer* installSocketLayer(SocketLayer* layer);

} // namespace platform
