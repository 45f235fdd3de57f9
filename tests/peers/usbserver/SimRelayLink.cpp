#include "SimRelayLink.h"

#include "SimSockets.h"

#include <mbedtls/net_sockets.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace simserver {

namespace {

int sendNow(void* context, const unsigned char* data, size_t size)
{
    int fd = *static_cast<int*>(context);
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    return errno == ECONNRESET || errno == EPIPE ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

int receiveNow(void* context, unsigned char* data, size_t size)
{
    int fd = *static_cast<int*>(context);
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

bool wants(int r)
{
    return r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE;
}

constexpr int StepMs = 200;
constexpr size_t ChunkSize = 64 * 1024;

} // namespace

SimRelayLink::SimRelayLink(int clientSide, int serverSide, const SimTlsConfig* tls)
    : client(clientSide), server(serverSide), tlsConfig(tls)
{
    mbedtls_ssl_init(&ssl);
    state.tls = tls != nullptr;
}

SimRelayLink::~SimRelayLink()
{
    stop();
    mbedtls_ssl_free(&ssl);
    closeFd(client);
    closeFd(server);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

bool SimRelayLink::start()
{
    if (!makePipe(wakeRead, wakeWrite))
        return false;
    if (tlsConfig) {
        if (mbedtls_ssl_setup(&ssl, tlsConfig->config()) != 0)
            return false;
        mbedtls_ssl_set_bio(&ssl, &client, sendNow, receiveNow, nullptr);
    }
    thread = std::thread(&SimRelayLink::run, this);
    return true;
}

void SimRelayLink::stop()
{
    stopping = true;
    poke(wakeWrite);
    if (thread.joinable())
        thread.join();
}

LinkInfo SimRelayLink::info()
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return state;
}

bool SimRelayLink::waitFor(int fd, short events, int timeoutMs)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR)
        return false;
    return !stopping && !(fds[1].revents & POLLIN);
}

void SimRelayLink::run()
{
    if (!tlsConfig || handshake()) {
        while (!stopping && pump()) { }
    }
    finish();
}

bool SimRelayLink::handshake()
{
    auto deadline = std::chrono::steady_clock::now() + HandshakeLimit;
    int r;
    while ((r = mbedtls_ssl_handshake(&ssl)) != 0) {
        if (!wants(r) || std::chrono::steady_clock::now() >= deadline ||
            !waitFor(client, r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, StepMs)) {
            std::lock_guard<std::mutex> lock(infoMutex);
            state.handshakeError = wants(r) ? MBEDTLS_ERR_SSL_TIMEOUT : r;
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(infoMutex);
    state.handshakeDone = true;
    if (const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl)) {
        char subject[256] = {};
        if (mbedtls_x509_dn_gets(subject, sizeof subject, &peer->subject) > 0)
            state.clientSubject = subject;
    }
    return true;
}

bool SimRelayLink::pump()
{
    // Data the TLS layer has already taken off the socket shows in no poll.
    if (tlsConfig && mbedtls_ssl_get_bytes_avail(&ssl) > 0)
        return clientToServer();
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 3, StepMs);
    if (ready < 0)
        return errno == EINTR;
    if (fds[2].revents & POLLIN)
        return false;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !clientToServer())
        return false;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !serverToClient())
        return false;
    return true;
}

bool SimRelayLink::clientToServer()
{
    std::vector<unsigned char> buffer(ChunkSize);
    for (;;) {
        ssize_t n;
        if (tlsConfig) {
            int r = mbedtls_ssl_read(&ssl, buffer.data(), buffer.size());
            if (wants(r))
                return true;
            n = r;
        } else {
            n = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return true;
        }
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(infoMutex);
            state.clientClosed = true;
            return false;
        }
        for (size_t done = 0; done < static_cast<size_t>(n);) {
            ssize_t sent = ::send(server, buffer.data() + done, static_cast<size_t>(n) - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        if (!tlsConfig)
            return true;
    }
}

bool SimRelayLink::serverToClient()
{
    std::vector<unsigned char> buffer(ChunkSize);
    ssize_t n = ::recv(server, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0)
        return false;
    return writeClient(buffer.data(), static_cast<size_t>(n));
}

bool SimRelayLink::writeClient(const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        int r;
        if (tlsConfig) {
            r = mbedtls_ssl_write(&ssl, data + done, size - done);
        } else {
            ssize_t n = ::send(client, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            r = n >= 0 ? static_cast<int>(n)
                       : (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? MBEDTLS_ERR_SSL_WANT_WRITE : -1);
        }
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (!wants(r))
            return false;
        // The client reads on its own thread, so waiting here cannot stall it.
        if (!waitFor(client, r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, StepMs))
            return false;
    }
    return true;
}

void SimRelayLink::finish()
{
    bool done;
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        done = state.handshakeDone;
    }
    if (tlsConfig && done && !stopping)
        mbedtls_ssl_close_notify(&ssl);
    // Both sides see the end. A stop resets the client's side: no FIN goes
    // ahead, the close that follows sends the reset.
    if (stopping && client >= 0) {
        linger off{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    } else if (client >= 0) {
        ::shutdown(client, SHUT_RDWR);
    }
    if (server >= 0)
        ::shutdown(server, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(infoMutex);
    state.ended = true;
}

} // namespace simserver
