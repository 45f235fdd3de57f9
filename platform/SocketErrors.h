#pragma once
// The socket error codes the client branches on, with the values of Windows
// Sockets, and the per-thread "last socket error" that every call of the
// socket layer sets (the stand-in for WSAGetLastError). POSIX errno values are
// mapped onto these codes by winsockFromErrno.

namespace platform {

namespace wsa {
inline constexpr int Interrupted = 10004;         // WSAEINTR: the socket was closed under the call
inline constexpr int BadHandle = 10009;           // WSAEBADF
inline constexpr int AccessDenied = 10013;        // WSAEACCES
inline constexpr int BadAddress = 10014;          // WSAEFAULT
inline constexpr int InvalidArgument = 10022;     // WSAEINVAL
inline constexpr int TooManySockets = 10024;      // WSAEMFILE
inline constexpr int WouldBlock = 10035;          // WSAEWOULDBLOCK (a non-blocking connect in progress too)
inline constexpr int InProgress = 10036;          // WSAEINPROGRESS
inline constexpr int AlreadyInProgress = 10037;   // WSAEALREADY
inline constexpr int NotSocket = 10038;           // WSAENOTSOCK
inline constexpr int MessageTooLong = 10040;      // WSAEMSGSIZE
inline constexpr int NotSupported = 10045;        // WSAEOPNOTSUPP
inline constexpr int FamilyNotSupported = 10047;  // WSAEAFNOSUPPORT
inline constexpr int AddressInUse = 10048;        // WSAEADDRINUSE
inline constexpr int AddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int NetworkDown = 10050;         // WSAENETDOWN
inline constexpr int NetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int ConnectionAborted = 10053;   // WSAECONNABORTED
inline constexpr int ConnectionReset = 10054;     // WSAECONNRESET
inline constexpr int NoBufferSpace = 10055;       // WSAENOBUFS
inline constexpr int AlreadyConnected = 10056;    // WSAEISCONN
inline constexpr int NotConnected = 10057;        // WSAENOTCONN
inline constexpr int Shutdown = 10058;            // WSAESHUTDOWN
inline constexpr int TimedOut = 10060;            // WSAETIMEDOUT
inline constexpr int ConnectionRefused = 10061;   // WSAECONNREFUSED
inline constexpr int HostUnreachable = 10065;     // WSAEHOSTUNREACH
} // namespace wsa

// The Windows Sockets code for a POSIX errno value (0 stays 0; an errno with
// no counterpart is passed through unchanged).
int winsockFromErrno(int err);

// The calling thread's last socket error, as set by the socket layer.
int lastSocketError();
void setLastSocketError(int code);

} // namespace platform
