/*
 * Wraps the POSIX socket and pipe calls, folding partial transfers and errno into plain results.
 * sendAll and recvAll share one retry loop. The pipe from makePipe joins poke to acceptUntilWoken:
 * one byte ends the wait, and as nothing here reads it back, later waits on that pipe end at once
 * too.
 */
#include "SimSockets.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simserver {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // The reset makes a second call a no-op, so a number the system has since given to another
    // descriptor is not closed.
    fd = -1;
}

void noDelay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {
// Repeats one send or receive call until the whole buffer has moved.
template <class Byte, class Call>
bool transferAll(int fd, Byte* data, size_t size, Call call)
{
    while (size > 0) {
        ssize_t n = call(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: recv returns it when the peer has closed. Bytes moved before
        // that are not reported.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool sendAll(int fd, const uint8_t* data, size_t size)
{
    return transferAll(fd, data, size,
                       [](int to, const uint8_t* bytes, size_t n) { return ::send(to, bytes, n, MSG_NOSIGNAL); });
}

bool recvAll(int fd, uint8_t* data, size_t size)
{
    return transferAll(fd, data, size, [](int from, uint8_t* bytes, size_t n) { return ::recv(from, bytes, n, 0); });
}

bool makePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

void poke(int writeEnd)
{
    if (writeEnd < 0)
        return;
    char c = 1;
    ssize_t n = ::write(writeEnd, &c, 1);
    (void)n; // a full pipe already wakes the reader
}

int acceptUntilWoken(int listener, int wakeRead)
{
    pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR)
        return kAcceptAgain;
    // Checked before accepting, so a poke wins over a connection that is waiting at the same
    // moment.
    if (ready < 0 || (fds[1].revents & POLLIN))
        return kAcceptWoken;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        noDelay(fd);
    return fd < 0 ? kAcceptAgain : fd;
}

} // namespace simserver
