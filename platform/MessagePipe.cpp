/*
 * Carries length-prefixed messages over Unix stream sockets and makes the client's connection.
 * connectMessagePipe checks the owner of the socket's folder, connects, checks the peer's
 * credentials and only then hands out a blocking socket, on which writePipeMessage and
 * readPipeMessage work. A read or write that fails may stop inside a message, and nothing here
 * finds the next boundary again, so such a connection cannot carry further messages.
 */
#include "platform/MessagePipe.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace platform {

std::string pipeSocketPath(const std::string& pipeName)
{
    // Either kind of slash ends the prefix; a name that ends in one leaves nothing and becomes
    // "pipe".
    auto slash = pipeName.find_last_of("\\/");
    std::string name = slash == std::string::npos ? pipeName : pipeName.substr(slash + 1);
    if (name.empty())
        name = "pipe";
    return reachableRoot() + "/pipe/" + name;
}

std::string pipeFolderOf(const std::string& socketPath)
{
    auto slash = socketPath.rfind('/');
    return slash == std::string::npos ? std::string(".") : socketPath.substr(0, slash);
}

bool peerIdentity(int socket, PeerIdentity& out)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    out.groups.clear();
    std::vector<gid_t> groups(64);
    // When the buffer is too small the kernel answers ERANGE and puts the needed size in bytes.
    // With 100 groups the first try asks for 400 bytes, the buffer grows to 101 entries, and the
    // second try succeeds and trims it to 100. The count of tries is bounded.
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            out.groups = std::move(groups);
            return true;
        }
        if (errno == ENOPROTOOPT) // a kernel without it: the primary group only
            return true;
        if (errno != ERANGE)
            return false;
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
    return false;
}

bool ruleAdmits(const PipeAccessRule& rule, const PeerIdentity& peer)
{
    if (rule.everyone || peer.uid == rule.owner)
        return true;
    // Without admitRoot, root can still get in as the owner, through everyone or through the group
    // below.
    if (rule.admitRoot && peer.uid == 0)
        return true;
    if (!rule.hasGroup)
        return false;
    return peer.gid == rule.group || std::find(peer.groups.begin(), peer.groups.end(), rule.group) != peer.groups.end();
}

namespace {
using Clock = std::chrono::steady_clock;

// Waits until the socket is readable or the deadline passes; 0, ETIMEDOUT
// or the errno of the wait. No deadline: 0 at once (the read blocks).
int readableBy(int socket, const std::optional<Clock::time_point>& deadline)
{
    if (!deadline)
        return 0;
    for (;;) {
        // Worked out anew on each turn, because a signal or the INT_MAX cap can end poll early.
        // The cast drops fractions, so 0.6 ms left becomes 0 and counts as past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd one{socket, POLLIN, 0};
        const int ready = ::poll(&one, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        // A hang-up or socket error also makes poll return above 0; the recv that follows then
        // reports it.
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return errno;
    }
}

// 0 when all bytes arrived; -1 for a close before the first byte, else errno
// (EPIPE for a close after some of them, ETIMEDOUT past the deadline).
int readExactly(int socket, char* buffer, size_t length, const std::optional<Clock::time_point>& deadline)
{
    // The deadline is a point in time, not a span per chunk, so a peer that sends one byte at a
    // time cannot stretch the wait.
    size_t done = 0;
    while (done < length) {
        if (int waited = readableBy(socket, deadline))
            return waited;
        ssize_t n = ::recv(socket, buffer + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return done == 0 ? -1 : EPIPE;
        if (errno == EINTR)
            continue;
        return errno;
    }
    return 0;
}

uint32_t decodeLength(const unsigned char* bytes)
{
    // The bytes 2C 01 00 00 give 44 + (1 << 8) = 300. Widening to uint32_t before the shift keeps
    // a high last byte out of the sign bit of an int.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
} // namespace

PipeReadResult readPipeMessage(int socket, std::string& out, uint32_t limit, int deadlineMs)
{
    // Header and body share this one deadline.
    std::optional<Clock::time_point> deadline;
    if (deadlineMs >= 0)
        deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    PipeReadResult result;
    unsigned char header[4];
    int rc = readExactly(socket, reinterpret_cast<char*>(header), sizeof(header), deadline);
    if (rc == -1) {
        result.status = PipeIo::Closed;
        return result;
    }
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.length = decodeLength(header);
    // The body stays unread in the socket, so the next read would take its first bytes for a
    // header. Here, as after a failed header, out keeps its old content; a failed body clears it.
    if (result.length > limit) {
        result.status = PipeIo::TooLong;
        return result;
    }
    out.resize(result.length);
    if (result.length > 0) {
        rc = readExactly(socket, out.data(), result.length, deadline);
        if (rc != 0) {
            out.clear();
            // A close before the first body byte is still a close inside the message, since the
            // header has arrived; hence EPIPE, not Closed.
            result.error = rc == -1 ? EPIPE : rc;
            return result;
        }
    }
    result.status = PipeIo::Ok;
    return result;
}

int writePipeMessage(int socket, const char* bytes, size_t size)
{
    if (size > UINT32_MAX)
        return EMSGSIZE;
    auto length = static_cast<uint32_t>(size);
    unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    // Header and body go out in one call, without a copy to join them. The const_cast is needed
    // because iovec has no const pointer; sendmsg only reads through it.
    iovec parts[2] = {{header, sizeof(header)}, {const_cast<char*>(bytes), size}};
    size_t total = sizeof(header) + size;
    size_t sent = 0;
    while (sent < total) {
        iovec rest[2];
        int count = 0;
        // Rebuilds the list of what is left after a partial send. With a 10-byte body and 6 bytes
        // sent, the header uses up 4 of the skip, and the only entry starts at body byte 2 with 8
        // bytes. An empty body is always skipped.
        size_t skip = sent;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count].iov_base = static_cast<char*>(part.iov_base) + skip;
            rest[count].iov_len = part.iov_len - skip;
            skip = 0;
            ++count;
        }
        msghdr message{};
        message.msg_iov = rest;
        message.msg_iovlen = static_cast<size_t>(count);
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and by default end the
        // process; with it, the call returns EPIPE.
        ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        sent += static_cast<size_t>(n);
    }
    return 0;
}

namespace {
bool fillAddress(const std::string& path, sockaddr_un& address)
{
    // The equal case is refused too, because the terminating zero needs a byte: with the 108 bytes
    // of Linux the longest path is 107.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Takes over the socket and closes it; -1 stands for a refusal made before there was one.
PipeConnectResult refuse(int socket, const std::string& detail)
{
    if (socket >= 0)
        closeSocket(socket);
    PipeConnectResult result;
    result.status = PipeConnect::Refused;
    result.error = EACCES;
    result.detail = detail;
    return result;
}
} // namespace

PipeConnectResult connectMessagePipe(const std::string& socketPath)
{
    PipeConnectResult result;
    struct stat folder { };
    std::string folderPath = pipeFolderOf(socketPath);
    if (::stat(folderPath.c_str(), &folder) != 0) {
        result.error = errno;
        result.status = errno == ENOENT ? PipeConnect::NotRunning : PipeConnect::Failed;
        return result;
    }
    if (!trustedOwner(folder.st_uid))
        return refuse(-1, "folder " + folderPath + " belongs to uid " + std::to_string(folder.st_uid));

    sockaddr_un address{};
    if (!fillAddress(socketPath, address)) {
        result.error = ENAMETOOLONG;
        return result;
    }
    // Non-blocking for the connect only: a full queue then answers EAGAIN at once, reported as
    // Busy, instead of holding the caller.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, because closing the socket may change errno.
        int error = errno;
        closeSocket(fd);
        result.error = error;
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR)
            result.status = PipeConnect::NotRunning;
        else if (error == EAGAIN)
            result.status = PipeConnect::Busy;
        else if (error == EACCES || error == EPERM) {
            result.status = PipeConnect::Denied;
            result.detail = socketPath;
        }
        return result;
    }
    // From here on the connection stands, so a failing step reports SetupFailed instead of the
    // default Failed.
    result.status = PipeConnect::SetupFailed;
    PeerIdentity peer;
    if (!peerIdentity(fd, peer)) {
        result.error = errno;
        closeSocket(fd);
        return result;
    }
    if (!trustedOwner(peer.uid))
        return refuse(fd, "server end " + socketPath + " runs as uid " + std::to_string(peer.uid));
    // The message functions need a blocking socket: without a deadline readableBy does not wait,
    // and recv would fail with EAGAIN as soon as no data is there.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.error = errno;
        closeSocket(fd);
        return result;
    }
    result.status = PipeConnect::Connected;
    result.socket = fd;
    return result;
}

void closeSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

} // namespace platform
