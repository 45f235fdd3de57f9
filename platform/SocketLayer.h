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

    // A new socket, or InvalidSocket.
    virtual int open(int family, int type, int protocol) = 0;
    // Nagle's algorithm off (TCP_NODELAY 1). 0 on success, -1 on failure.
    virtual int setNoDelay(int socket) = 0;
    // 0 on success, -1 on failure.
    virtual int setBlocking(int socket, bool blocking) = 0;
    // 0 on success; -1 with last error WouldBlock while a non-blocking connect
    // goes on, else with the failure's code.
    virtual int connect(int socket, const sockaddr* address, socklen_t length) = 0;
    // Waits for the socket to become writable, like select: 1 ready, 0 time-out,
    // -1 failure (Interrupted when a signal broke the wait). A negative time-out
    // waits for ever.
    virtual int waitWritable(int socket, int timeoutMs) = 0;
    // The socket's pending error (SO_ERROR, as a Windows Sockets code) into
    // *error. 0 when it could be read, -1 otherwise.
    virtual int pendingError(int socket, int* error) = 0;
    // Bytes received, 0 at orderly close, -1 on failure.
    virtual long recv(int socket, void* buffer, size_t length, int flags) = 0;
    // Bytes sent, -1 on failure. Never raises SIGPIPE.
    virtual long send(int socket, const void* buffer, size_t length, int flags) = 0;
    // Shuts both directions; wakes calls blocked on the socket. 0 or -1.
    virtual int shutdown(int socket) = 0;
    // 0 or -1.
    virtual int close(int socket) = 0;
    // The peer's address, like getpeername. 0 or -1.
    virtual int peerName(int socket, sockaddr* address, socklen_t* length) = 0;
    // The resolver: 0 and the addresses in the resolver's order, or a resolver
    // code (EAI_*) whose text resolverErrorText gives.
    virtual int resolve(const std::string& host, const std::string& port, const AddressHints& hints,
                        AddressList& out) = 0;
    virtual std::string resolverErrorText(int code) = 0;
};

// The layer in use (the POSIX one unless a test installed another).
SocketLayer& socketLayer();
// Installs a layer (null: back to the POSIX one); gives the previous one.
// Only while no socket call runs.
SocketLayer* installSocketLayer(SocketLayer* layer);

} // namespace platform
