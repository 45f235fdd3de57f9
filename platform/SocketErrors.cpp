#include "platform/SocketErrors.h"

#include <cerrno>

namespace platform {

namespace {

struct ErrnoMapping {
    int posix;
    int winsock;
};

// EINTR and EBADF both mean that the socket went away under the call (a
// signal, or a descriptor closed by shutdown): the callers treat that as
// "interrupted". EAGAIN on a socket with SO_RCVTIMEO is the receive time-out.
const ErrnoMapping errnoTable[] = {
    {EINTR, wsa::Interrupted},
    {EBADF, wsa::Interrupted},
    {EACCES, wsa::AccessDenied},
    {EFAULT, wsa::BadAddress},
    {EINVAL, wsa::InvalidArgument},
    {EMFILE, wsa::TooManySockets},
    {ENFILE, wsa::TooManySockets},
    {EAGAIN, wsa::TimedOut},
    {EINPROGRESS, wsa::WouldBlock},
    {EALREADY, wsa::AlreadyInProgress},
    {ENOTSOCK, wsa::NotSocket},
    {EMSGSIZE, wsa::MessageTooLong},
    {EOPNOTSUPP, wsa::NotSupported},
    {EAFNOSUPPORT, wsa::FamilyNotSupported},
    {EADDRINUSE, wsa::AddressInUse},
    {EADDRNOTAVAIL, wsa::AddressNotAvailable},
    {ENETDOWN, wsa::NetworkDown},
    {ENETUNREACH, wsa::NetworkUnreachable},
    {ECONNABORTED, wsa::ConnectionAborted},
    {ECONNRESET, wsa::ConnectionReset},
    {EPIPE, wsa::ConnectionReset},
    {ENOBUFS, wsa::NoBufferSpace},
    {ENOMEM, wsa::NoBufferSpace},
    {EISCONN, wsa::AlreadyConnected},
    {ENOTCONN, wsa::NotConnected},
    {ESHUTDOWN, wsa::Shutdown},
    {ETIMEDOUT, wsa::TimedOut},
    {ECONNREFUSED, wsa::ConnectionRefused},
    {EHOSTUNREACH, wsa::HostUnreachable},
};

thread_local int lastError = 0;

} // namespace

int winsockFromErrno(int err)
{
    if (err == 0)
        return 0;
    // EWOULDBLOCK equals EAGAIN here; both are the receive time-out.
    for (const ErrnoMapping& m : errnoTable) {
        if (m.posix == err)
            return m.winsock;
    }
    return err;
}

int lastSocketError()
{
    return lastError;
}

void setLastSocketError(int code)
{
    lastError = code;
}

} // namespace platform
