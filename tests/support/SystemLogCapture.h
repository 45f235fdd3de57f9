/*
 * Forks a child that mounts a private /dev, binds a datagram socket there, runs the body and then
 * drains the socket into a pipe. Each datagram crosses the pipe as a length followed by its bytes.
 * The parent reads the pipe to its end, checks the child's exit status and then splits the stream
 * into parsed datagrams. The body runs in the child, so what it changes in memory does not reach
 * the caller.
 */
#pragma once
// Runs code in a child process whose /dev/log is a datagram socket of the
// test (a private mount namespace with its own /dev), and returns what
// syslog(3) sent there. Where mount namespaces are not available the result
// says so and the caller skips.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace syslog_capture {

struct Datagram {
    int priority = -1;
    std::string raw;
    // What follows the "ident[pid]: " header.
    std::string text;
};

struct Result {
    bool available = false;
    std::vector<Datagram> datagrams;
};

namespace detail {
// The parent takes this like any other non-zero exit status: the result stays unavailable.
constexpr int kUnavailable = 77;

inline bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline int openPrivateDevLog()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return -1;
    // Without private propagation the tmpfs mounted next could spread to the parent namespace and
    // cover the machine's own /dev.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return -1;
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return -1;
    int sock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    // The drain loop ends through this time-out of 200 ms: the child holds the socket open itself,
    // so an empty queue gives no end of file.
    timeval wait{0, 200 * 1000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return sock;
}

[[noreturn]] inline void runChild(int out, const std::function<void()>& body)
{
    int sock = openPrivateDevLog();
    if (sock < 0)
        ::_exit(kUnavailable);
    body();
    std::vector<char> buffer(65536);
    for (int i = 0; i < 1000; ++i) {
        ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        if (n < 0)
            break;
        uint32_t size = static_cast<uint32_t>(n);
        if (!writeAll(out, &size, sizeof size) || !writeAll(out, buffer.data(), size))
            ::_exit(1);
    }
    ::_exit(0);
}

// For example "<14>app[7]: hi" gives priority 14 and text "hi". Without the marks the priority
// stays -1 and the text empty.
inline Datagram parse(const std::string& raw)
{
    Datagram d;
    d.raw = raw;
    if (raw.size() > 2 && raw[0] == '<') {
        size_t close = raw.find('>');
        if (close != std::string::npos)
            d.priority = std::atoi(raw.substr(1, close - 1).c_str());
    }
    size_t header = raw.find("]: ");
    if (header != std::string::npos)
        d.text = raw.substr(header + 3);
    return d;
}
} // namespace detail

inline Result capture(const std::function<void()>& body)
{
    Result result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (child == 0) {
        ::close(fds[0]);
        detail::runChild(fds[1], body);
    }
    ::close(fds[1]);
    // Read to the end before waitpid: a child blocked on a full pipe would not exit. The end comes
    // once the child's copy of the write end is closed too.
    std::string stream;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        stream.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    result.available = true;
    size_t pos = 0;
    // A three-byte datagram takes 4 + 3 = 7 bytes here; a frame cut short at the end is dropped.
    while (pos + sizeof(uint32_t) <= stream.size()) {
        uint32_t size = 0;
        std::memcpy(&size, stream.data() + pos, sizeof size);
        pos += sizeof size;
        if (pos + size > stream.size())
            break;
        result.datagrams.push_back(detail::parse(stream.substr(pos, size)));
        pos += size;
    }
    return result;
}

} // namespace syslog_capture
