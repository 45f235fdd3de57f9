#pragma once
// The IPv4 UDP socket of multicast discovery: group membership, a bound
// local address, non-blocking receive. Stands in for the Winsock datagram
// calls: failures report a Windows Sockets code (SocketErrors.h, also set as
// the thread's last socket error) and the system's text for it.
//
// Tests make any step fail for the whole process with injectFailure (an errno
// value, mapped like a real failure) and restore with clearInjection.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MulticastSocket {
public:
    enum class Step { Open, Join, Bind, LocalAddress, NonBlocking, Send, Receive, Count };

    MulticastSocket() = default;
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    bool open();
    bool isOpen() const { return fd >= 0; }
    // Options whose results the caller does not depend on.
    void setReuseAddress(bool on);
    void setMulticastTtl(uint8_t ttl);
    void setMulticastLoop(bool on);

    bool joinGroup(const in_addr& group, const in_addr& interfaceAddress);
    bool bind(const sockaddr_in& local);
    bool localAddress(sockaddr_in& out);
    bool setNonBlocking();
    bool sendTo(const uint8_t* data, size_t length, const sockaddr_in& destination);
    // Bytes of the waiting datagram (cut to capacity); -1 when none waits
    // (last error WouldBlock) or on failure.
    long receiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in& from);
    void close();

    int lastError() const { return errorCode; }
    const std::string& lastErrorText() const { return errorText; }

    static void injectFailure(Step step, int posixErrno);
    static void clearInjection();

private:
    bool injected(Step step);
    bool fail(int posixErrno);

    int fd = -1;
    int errorCode = 0;
    std::string errorText;
};

} // namespace platform
