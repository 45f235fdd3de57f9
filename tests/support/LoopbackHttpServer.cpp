/*
 * Runs a small HTTP server on one thread that polls the listening socket together with a pipe,
 * through which stop() wakes it. Connections are taken one after another: the request head is
 * read, its first line recorded, and the configured reply sent or the connection kept open
 * unanswered. The mutex covers the reply, the silent flag and the recorded lines, which test
 * threads use while the server runs. The held connections need no lock, as stop() touches them
 * after the join.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {

namespace {
// Checked before each read, so a head can exceed it by one buffer: 16383 bytes plus 1024 gives at
// most 17407.
constexpr std::size_t kMaxRequestBytes = 16384;

// Reads the request head (up to the empty line) or until the peer stops.
std::string readRequestHead(int connection)
{
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestBytes) {
        // The five seconds apply to each wait for data, not to the whole head.
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void sendAll(int connection, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // One send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone into an error return, where SIGPIPE would by default end the test program.
        const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}
} // namespace

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

bool LoopbackHttpServer::start()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // The port stays zero, which lets the system choose a free one; getsockname then reads the
    // choice back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int pipeEnds[2];
    // The pipe is created last, so on any failure here the listener is the one descriptor to
    // close.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ::close(listener);
        listener = -1;
        return false;
    }
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    listenPort = ntohs(address.sin_port);
    // Started last, since serve() uses the listener and the pipe at once.
    thread = std::thread([this] { serve(); });
    return true;
}

void LoopbackHttpServer::stop()
{
    // The join comes before the closing because the thread still uses these descriptors; it waits
    // for a request being answered. A second call finds no thread and no descriptors, and does
    // nothing.
    if (thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
        thread.join();
    }
    for (int fd : {listener, wakeRead, wakeWrite})
        if (fd >= 0)
            ::close(fd);
    listener = wakeRead = wakeWrite = -1;
    for (int fd : heldOpen)
        ::close(fd);
    heldOpen.clear();
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(listenPort) + path;
}

void LoopbackHttpServer::replyWithBody(const std::string& body)
{
    std::lock_guard<std::mutex> guard(lock);
    // Affects connections answered from now on; those already held stay open until stop().
    silent = false;
    reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackHttpServer::staySilent()
{
    std::lock_guard<std::mutex> guard(lock);
    silent = true;
}

std::vector<std::string> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

void LoopbackHttpServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        // The pipe is looked at first, so a stop wins over a connection that is waiting.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer(connection);
    }
}

void LoopbackHttpServer::answer(int connection)
{
    const std::string head = readRequestHead(connection);
    std::string text;
    bool quiet = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // requests(). Without a line end the whole head is kept, even an empty one.
        received.push_back(head.substr(0, head.find("\r\n")));
        // Copied so that the lock is not held while sending.
        text = reply;
        quiet = silent;
    }
    if (quiet) {
        heldOpen.push_back(connection);
        return;
    }
    sendAll(connection, text);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

} // namespace testing_support
