/*
 * Moves bytes between a client socket and a server socket, with optional TLS on the client's side.
 * start prepares a wake pipe and the TLS context and then launches one thread, which does the
 * handshake, loops in pump and ends in finish. Each direction has its own buffer, and sends and
 * receives are non-blocking, so the thread does its waiting in poll. While it runs, other threads
 * reach it only through the stopping flag, the wake pipe and the state guarded by infoMutex.
 */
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

// Send callback for mbedTLS; context is the address of the link's client descriptor. MSG_DONTWAIT
// turns a full socket into WANT_WRITE instead of a stall, and MSG_NOSIGNAL keeps a vanished peer
// from raising SIGPIPE.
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
    // An interrupted call counts as no data yet: the caller simply asks again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

// Separates "try again when the socket is ready" from a real result or failure.
bool wants(int r)
{
    return r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE;
}

// Longest single poll in milliseconds. It bounds how late the handshake deadline is noticed: with
// HandshakeLimit at 10 s, a silent client is given up after roughly 10 to 10.2 s.
constexpr int StepMs = 200;

} // namespace

SimRelayLink::SimRelayLink(int clientSide, int serverSide, const SimTlsConfig* tls)
    : client(clientSide), server(serverSide), tlsConfig(tls)
{
    // Done here and not in start, so that the destructor may free the context even when start
    // never ran or failed.
    mbedtls_ssl_init(&ssl);
    state.tls = tls != nullptr;
}

SimRelayLink::~SimRelayLink()
{
    // The thread uses the TLS context and the descriptors, so it must be gone before they are
    // released.
    stop();
    mbedtls_ssl_free(&ssl);
    closeFd(client);
    closeFd(server);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

// The thread starts last, when the pipe and the TLS context it uses are ready. On false no thread
// runs, and the sockets stay with the link until its destructor.
bool SimRelayLink::start()
{
    if (!makePipe(wakeRead, wakeWrite))
        return false;
    if (tlsConfig) {
        if (mbedtls_ssl_setup(&ssl, tlsConfig->config()) != 0)
            return false;
        // mbedTLS keeps the address of client, not its value, so the link must not move in memory.
        mbedtls_ssl_set_bio(&ssl, &client, sendNow, receiveNow, nullptr);
    }
    thread = std::thread(&SimRelayLink::run, this);
    return true;
}

void SimRelayLink::stop()
{
    // The flag goes first: the thread woken by the pipe reads it to leave its loop, and finish
    // reads it to choose a reset.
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

// True means try again, also after a mere timeout or a signal; false means a stop or a failed
// poll.
bool SimRelayLink::waitFor(int fd, short events, int timeoutMs)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR)
        return false;
    return !stopping && !(fds[1].revents & POLLIN);
}

// A failed handshake skips the pumping but not finish, so ended is set either way.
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
            // Giving up while mbedTLS still wanted the socket is recorded as a timeout, whether
            // the deadline passed or a stop came; otherwise its own code is kept.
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

// Neither direction ever blocks the other: bytes taken from one side wait in
// that direction's buffer until the other side takes them, and a side is
// read only when its buffer is empty. A relay that blocked sending to the
// server while the server blocked sending its echo back would stall both.
bool SimRelayLink::pump()
{
    if (!clientToServer() || !serverToClient())
        return false;
    // One side's end finishes the whole link once its last bytes are handed on. Bytes still
    // waiting for the side that ended are dropped.
    if ((clientEnded && toServer.empty()) || (serverEnded && toClient.empty()))
        return false;
    // Data the TLS layer has already taken off the socket shows in no poll.
    if (tlsConfig && toServer.empty() && !clientEnded && mbedtls_ssl_get_bytes_avail(&ssl) > 0)
        return true;
    // Each side is watched only for what can be acted on, or poll would keep returning at once.
    // With 100 bytes stuck in toServer and toClient empty, the client is watched for neither event
    // and the server for both.
    const short clientEvents =
        static_cast<short>((toServer.empty() && !clientEnded ? POLLIN : 0) | (toClient.empty() ? 0 : POLLOUT));
    const short serverEvents =
        static_cast<short>((toClient.empty() && !serverEnded ? POLLIN : 0) | (toServer.empty() ? 0 : POLLOUT));
    pollfd fds[3] = {{client, clientEvents, 0}, {server, serverEvents, 0}, {wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 3, StepMs);
    if (ready < 0)
        return errno == EINTR;
    return !(fds[2].revents & POLLIN);
}

// Bytes from the client: their count, 0 when it ended the connection, -1
// when none are there yet.
ssize_t SimRelayLink::readClient(unsigned char* data, size_t size)
{
    if (tlsConfig) {
        int r = mbedtls_ssl_read(&ssl, data, size);
        // A TLS error and the client's close_notify both count as the end of the connection.
        return wants(r) ? -1 : (r > 0 ? r : 0);
    }
    ssize_t n = ::recv(client, data, size, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    return n;
}

// Refills toServer only when it is empty, then sends until it is empty again or the server's
// socket is full. Both give true, as pump polls for the rest; false is a failed send.
bool SimRelayLink::clientToServer()
{
    if (toServer.empty() && !clientEnded) {
        ssize_t n = readClient(toServer.data.data(), toServer.data.size());
        if (n == 0) {
            std::lock_guard<std::mutex> lock(infoMutex);
            state.clientClosed = true;
            clientEnded = true;
        }
        toServer.filled(n);
    }
    while (!toServer.empty()) {
        ssize_t sent = ::send(server, toServer.next(), toServer.left(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (sent <= 0)
            return false;
        toServer.took(static_cast<size_t>(sent));
    }
    return true;
}

bool SimRelayLink::serverToClient()
{
    if (toClient.empty() && !serverEnded) {
        ssize_t n = ::recv(server, toClient.data.data(), toClient.data.size(), MSG_DONTWAIT);
        if (n < 0 && !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return false;
        if (n == 0)
            serverEnded = true;
        toClient.filled(n);
    }
    // One pass may take only part of the buffer: a TLS record carries at most 16384 bytes, so a
    // full 65536 needs at least four.
    while (!toClient.empty()) {
        int r;
        if (tlsConfig) {
            // After a WANT_WRITE the TLS layer needs the same bytes again,
            // which the buffer still holds.
            r = mbedtls_ssl_write(&ssl, toClient.next(), toClient.left());
        } else {
            ssize_t n = ::send(client, toClient.next(), toClient.left(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // The plain path borrows the TLS code for a full socket, so that both paths share the
            // checks below.
            r = n >= 0 ? static_cast<int>(n)
                       : (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? MBEDTLS_ERR_SSL_WANT_WRITE : -1);
        }
        if (wants(r))
            return true;
        if (r <= 0)
            return false;
        toClient.took(static_cast<size_t>(r));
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
        // Linger on with zero seconds makes the close discard unsent data and send a reset.
        linger off{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    } else if (client >= 0) {
        ::shutdown(client, SHUT_RDWR);
    }
    if (server >= 0)
        ::shutdown(server, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(infoMutex);
    // Set last, so whoever sees ended knows the thread is through with both sockets.
    state.ended = true;
}

} // namespace simserver
