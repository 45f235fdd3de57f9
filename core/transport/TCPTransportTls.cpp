// The TLS half of TCPTransport: the client end of a TLS connection, on a
// socket that it connects itself or on one that a reverse listener accepted.
//
// Reads and writes come from two threads at once, and mbedTLS does not allow
// that on one context. Both take tlsIoMutex, but only around calls that
// cannot block: once the handshake is done the context's socket callbacks
// never wait, and a read or write that has to wait for the socket releases
// the lock and waits outside it. So the RX thread's wait for data never
// holds up a write, and a write stuck on a full socket never holds up the
// reads that would let the peer go on.

#include "core/transport/TCPTransport.h"

#include "contract/Application.h"
#include "core/transport/SslCredentials.h"
#include "core/transport/SslPasswordRequest.h"
#include "foundation/Language.h"
#include "platform/ListenSocketLayer.h"
#include "platform/SocketErrors.h"

#include <wx/log.h>

#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

using platform::socketLayer;
namespace wsa = platform::wsa;

namespace {

// The log texts of the set-up steps, for an outgoing connection and for a
// socket accepted by the reverse listener.
struct TlsStepTexts {
    const char* seed;
    const char* blocking;
    const char* defaults;
    const char* setup;
    const char* handshake;
};

const TlsStepTexts outgoingTexts = {
    "Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s",
    "Error -0x%04x setting ssl blocking when connect to %s:%d, %s",
    "Error -0x%04x setting ssl config defaults when connecting to %s:%d, %s",
    "Error -0x%04x calling ssl setup when connecting to %s:%d, %s",
    "Error -0x%04x during SSL handshake when connecting to %s:%d, %s",
};

const TlsStepTexts reverseTexts = {
    "Reverse SSL Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s",
    "Reverse SSL Error -0x%04x setting ssl blocking when connect to %s:%d, %s",
    "Reverse SSL Error -0x%04x setting ssl config defaults when connecting to %s:%d, %s",
    "Reverse SSL Error -0x%04x calling ssl setup when connecting to %s:%d, %s",
    "Reverse SSL Error -0x%04x during SSL handshake when connecting to %s:%d, %s",
};

const char* const netConnectText = "Error -0x%04x calling ssl net connect to %s:%d, %s";

constexpr size_t PeerInfoSize = 1024;
// A read that has to send (an alert) waits this many read steps at most for
// the socket to take it.
constexpr int AlertSendWaits = 8;

bool wantsMore(int result)
{
    return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE;
}

bool noDataYet(int error)
{
    return error == wsa::TimedOut || error == wsa::WouldBlock;
}

int receiveFailure(int error)
{
    return error == wsa::ConnectionReset ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

int sendFailure(int error)
{
    return error == wsa::ConnectionReset ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

int clampLength(size_t length)
{
    constexpr size_t most = 1u << 30;
    return static_cast<int>(length > most ? most : length);
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

wxString TCPTransport::tlsFailure(const char* format, int result) const
{
    return wxString::Format(format, static_cast<unsigned>(std::abs(result)), host, port,
                            SslCredentials::libraryText(result));
}

bool TCPTransport::initSSL(wxString& errorText)
{
    // The TLS objects were put into their empty states at construction.
    SslCredentials credentials(application, host, port,
                               [this](char* buffer, size_t capacity) { return getSSLPassword(buffer, capacity); });
    SslCredentials::Objects objects{&tlsConfig, &clientCertificate, &privateKey, &caChain};
    return credentials.load(objects, errorText);
}

wxString TCPTransport::selectAppropriateSSLClientCert(const wxString& setting)
{
    return SslCredentials::selectClientCertificate(setting, host, port);
}

bool TCPTransport::connectAbandoned() const
{
    return shutdownRequested.load() || (owner && owner->stopConnect.load()) || (creatorStop && creatorStop->load());
}

bool TCPTransport::getSSLPassword(char* buffer, size_t capacity)
{
    std::memset(buffer, 0, capacity + 1);
    if (application && application->isService) {
        wxLogError("The client certificate key needs a password, but the service has no user to ask for it: "
                   "give the service a key without a password");
        return false;
    }
    wxString answer;
    SslPasswordRequest::Outcome outcome = SslPasswordRequest::ask(
        translate("GET_SSL_PASSWORD"), [this] { return connectAbandoned(); }, answer);
    if (outcome == SslPasswordRequest::Outcome::Abandoned) {
        wxLogMessage("The question for the client certificate key password to %s:%d was given up", host, port);
        return false;
    }
    wxCharBuffer bytes = answer.mb_str(wxConvLibc);
    size_t length = bytes.data() ? std::strlen(bytes.data()) : 0;
    // A password that does not fit is not cut: a cut one could never work.
    if (length <= capacity && length > 0)
        std::memcpy(buffer, bytes.data(), length);
    if (length > 0)
        mbedtls_platform_zeroize(bytes.data(), length);
    return true;
}

wxString TCPTransport::connectSSL()
{
    wxString errorText;
    if (!initSSL(errorText))
        return errorText;
    int result = mbedtls_ctr_drbg_seed(&randomGenerator, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (result != 0)
        return tlsFailure(outgoingTexts.seed, result);
    wxString portText = wxString::Format("%d", port);
    result = connectTimeout(&tlsSocket, lookupHost(host).utf8_str(), portText.utf8_str(), MBEDTLS_NET_PROTO_TCP,
                            ConnectTimeoutMs);
    if (result != 0)
        return tlsFailure(netConnectText, result);
    tlsPeerSocket = tlsSocket.fd;
    if (establishTls(false, errorText) != 0)
        return errorText;
    return wxString();
}

bool TCPTransport::setupPassedInSecureSocket(const std::atomic<bool>* stop, std::chrono::milliseconds handshakeLimit)
{
    // The creator's stop flag and the deadline matter only while this runs
    // on the creator's thread.
    struct ForgetCreator {
        TCPTransport& transport;
        ~ForgetCreator()
        {
            transport.creatorStop = nullptr;
            transport.handshakeDeadline = std::chrono::steady_clock::time_point::max();
        }
    } forget{*this};
    creatorStop = stop;
    // The accepted socket is the TLS socket, whatever becomes of the set-up.
    tlsPeerSocket = socket.load();
    wxString errorText;
    if (!initSSL(errorText)) {
        wxLogMessage("%s", errorText);
        return false;
    }
    int result = mbedtls_ctr_drbg_seed(&randomGenerator, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (result != 0) {
        lastTlsError = result;
        wxLogMessage("%s", tlsFailure(reverseTexts.seed, result));
        return false;
    }
    tlsSocket.fd = socket.load();
    // The limit counts from here: a question for the key password above
    // waits for the user, not for the peer.
    handshakeDeadline = std::chrono::steady_clock::now() + handshakeLimit;
    if (establishTls(true, errorText) != 0) {
        wxLogMessage("%s", errorText);
        return false;
    }
    return true;
}

int TCPTransport::establishTls(bool reverse, wxString& errorText)
{
    const TlsStepTexts& texts = reverse ? reverseTexts : outgoingTexts;
    int result = mbedtls_net_set_block(&tlsSocket);
    const char* failed = texts.blocking;
    if (result == 0) {
        failed = texts.defaults;
        result = mbedtls_ssl_config_defaults(&tlsConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT);
    }
    if (result == 0) {
        // TLS 1.0 and 1.1 are broken; 1.2 is the newest this library speaks.
        mbedtls_ssl_conf_min_version(&tlsConfig, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        mbedtls_ssl_conf_authmode(&tlsConfig, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_rng(&tlsConfig, mbedtls_ctr_drbg_random, &randomGenerator);
        mbedtls_ssl_conf_read_timeout(&tlsConfig, TlsHandshakeReadTimeoutMs);
        failed = texts.setup;
        result = mbedtls_ssl_setup(&tlsContext, &tlsConfig);
    }
    if (result == 0) {
        mbedtls_ssl_set_bio(&tlsContext, this, tlsSendBlocking, nullptr, tlsReceiveWithin);
        failed = texts.handshake;
        result = runHandshake();
    }
    if (result != 0) {
        lastTlsError = result;
        errorText = tlsFailure(failed, result);
        return result;
    }
    // From here on the context's socket calls never wait (see the top).
    std::lock_guard<std::mutex> lock(tlsIoMutex);
    mbedtls_ssl_set_bio(&tlsContext, this, tlsSendNow, tlsReceiveNow, nullptr);
    tlsEstablished = true;
    return 0;
}

int TCPTransport::runHandshake()
{
    for (;;) {
        int result = mbedtls_ssl_handshake(&tlsContext);
        if (result == 0 || !wantsMore(result))
            return result;
        mbedtls_ssl_conf_read_timeout(&tlsConfig, TlsHandshakeRetryReadTimeoutMs);
    }
}

// ---------------------------------------------------------------------------
// Socket callbacks

int TCPTransport::tlsSendBlocking(void* transport, const unsigned char* buffer, size_t length)
{
    auto* self = static_cast<TCPTransport*>(transport);
    long sent = socketLayer().send(self->tlsSocket.fd, buffer, static_cast<size_t>(clampLength(length)), 0);
    if (sent >= 0)
        return static_cast<int>(sent);
    return sendFailure(platform::lastSocketError());
}

int TCPTransport::tlsReceiveWithin(void* transport, unsigned char* buffer, size_t length, uint32_t timeoutMs)
{
    auto* self = static_cast<TCPTransport*>(transport);
    int fd = self->tlsSocket.fd;
    // Waited for in steps, so that a handshake with a silent peer gives up
    // as soon as its connection or listener is being stopped.
    // The read time-out, cut by the deadline of the whole handshake: a peer
    // that sends a byte now and then would otherwise keep it going forever.
    auto deadline = timeoutMs ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)
                              : std::chrono::steady_clock::time_point::max();
    deadline = std::min(deadline, self->handshakeDeadline);
    const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
    int ready = 0;
    while (ready == 0) {
        if (self->connectAbandoned())
            return MBEDTLS_ERR_NET_RECV_FAILED;
        int step = TlsReadStepMs;
        if (bounded) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return MBEDTLS_ERR_SSL_TIMEOUT;
            step = left.count() < step ? static_cast<int>(left.count()) : step;
        }
        ready = platform::listenSocketLayer().waitReadable(fd, step);
    }
    if (ready < 0)
        return platform::lastSocketError() == wsa::Interrupted ? MBEDTLS_ERR_SSL_WANT_READ
                                                               : MBEDTLS_ERR_NET_RECV_FAILED;
    long received = socketLayer().recv(fd, buffer, static_cast<size_t>(clampLength(length)), 0);
    if (received >= 0)
        return static_cast<int>(received);
    return receiveFailure(platform::lastSocketError());
}

int TCPTransport::tlsSendNow(void* transport, const unsigned char* buffer, size_t length)
{
    auto* self = static_cast<TCPTransport*>(transport);
    long sent = socketLayer().send(self->tlsSocket.fd, buffer, static_cast<size_t>(clampLength(length)), MSG_DONTWAIT);
    if (sent >= 0)
        return static_cast<int>(sent);
    int error = platform::lastSocketError();
    return noDataYet(error) ? MBEDTLS_ERR_SSL_WANT_WRITE : sendFailure(error);
}

int TCPTransport::tlsReceiveNow(void* transport, unsigned char* buffer, size_t length)
{
    auto* self = static_cast<TCPTransport*>(transport);
    long received =
        socketLayer().recv(self->tlsSocket.fd, buffer, static_cast<size_t>(clampLength(length)), MSG_DONTWAIT);
    if (received >= 0)
        return static_cast<int>(received);
    int error = platform::lastSocketError();
    return noDataYet(error) ? MBEDTLS_ERR_SSL_WANT_READ : receiveFailure(error);
}

int TCPTransport::waitTlsSocket(bool forWrite, int timeoutMs)
{
    int fd = tlsSocket.fd;
    if (fd < 0)
        return -1;
    return forWrite ? socketLayer().waitWritable(fd, timeoutMs)
                    : platform::listenSocketLayer().waitReadable(fd, timeoutMs);
}

// ---------------------------------------------------------------------------
// Reads and writes

int TCPTransport::failUnestablished()
{
    // The set-up failed (its code was recorded) or never ran.
    if (lastTlsError.load() == 0)
        lastTlsError = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    platform::setLastSocketError(shutdownRequested.load() ? wsa::Interrupted : wsa::ConnectionAborted);
    return lastTlsError.load();
}

int TCPTransport::readStep(uint8_t* buffer, int length)
{
    std::lock_guard<std::mutex> lock(tlsIoMutex);
    int result = mbedtls_ssl_read(&tlsContext, buffer, static_cast<size_t>(length));
    // The read has something to send (an alert): it goes out before the lock
    // is given up, so that a write never finds half of it in the context.
    for (int i = 0; result == MBEDTLS_ERR_SSL_WANT_WRITE && i < AlertSendWaits && !shutdownRequested.load(); ++i) {
        waitTlsSocket(true, TlsReadStepMs);
        result = mbedtls_ssl_read(&tlsContext, buffer, static_cast<size_t>(length));
    }
    return result == MBEDTLS_ERR_SSL_WANT_WRITE ? MBEDTLS_ERR_SSL_WANT_READ : result;
}

int TCPTransport::sslRead(uint8_t* buffer, int length)
{
    for (;;) {
        if (shutdownRequested.load())
            return finishTlsRead(MBEDTLS_ERR_SSL_CONN_EOF);
        if (!tlsEstablished.load())
            return failUnestablished();
        int result = readStep(buffer, length);
        if (result > 0)
            return result;
        if (result != MBEDTLS_ERR_SSL_WANT_READ)
            return finishTlsRead(result);
        if (waitTlsSocket(false, TlsReadStepMs) == 0) {
            // Nothing for a whole step: the socket time-out, which the frame
            // reader retries after looking at its stop flag.
            lastTlsError = MBEDTLS_ERR_SSL_TIMEOUT;
            platform::setLastSocketError(wsa::TimedOut);
            return MBEDTLS_ERR_SSL_TIMEOUT;
        }
        // Readable, or a failed wait: the next read step tells which.
    }
}

int TCPTransport::finishTlsRead(int result)
{
    if (result < 0)
        lastTlsError = result;
    // A local shutdown is no news from the peer.
    if (shutdownRequested.load()) {
        platform::setLastSocketError(wsa::Interrupted);
        return -1;
    }
    if (result == 0 || result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || result == MBEDTLS_ERR_SSL_CONN_EOF)
        return 0;
    if (result == MBEDTLS_ERR_NET_CONN_RESET)
        platform::setLastSocketError(wsa::ConnectionReset);
    else if (result != MBEDTLS_ERR_NET_RECV_FAILED)
        // A failure of the TLS layer itself: reported with its own code.
        platform::setLastSocketError(wsa::ConnectionAborted);
    return result;
}

int TCPTransport::sslWrite(const uint8_t* buffer, int length)
{
    for (;;) {
        if (shutdownRequested.load())
            return failTlsWrite(MBEDTLS_ERR_SSL_CONN_EOF);
        if (!tlsEstablished.load())
            return failUnestablished();
        int result;
        {
            std::lock_guard<std::mutex> lock(tlsIoMutex);
            // A pending record is finished by retrying the same write; a read
            // that sent an alert meanwhile has pushed it out already, and
            // writing again would send the data twice.
            if (tlsWritePending && tlsContext.out_left == 0)
                result = tlsPendingLength;
            else
                result = mbedtls_ssl_write(&tlsContext, buffer, static_cast<size_t>(length));
            if (wantsMore(result) && !tlsWritePending) {
                int most = mbedtls_ssl_get_max_out_record_payload(&tlsContext);
                tlsPendingLength = most > 0 && most < length ? most : length;
            }
        }
        if (result >= 0) {
            tlsWritePending = false;
            return result;
        }
        if (!wantsMore(result)) {
            tlsWritePending = false;
            return failTlsWrite(result);
        }
        tlsWritePending = true;
        waitTlsSocket(result == MBEDTLS_ERR_SSL_WANT_WRITE, TlsWriteWaitMs);
    }
}

int TCPTransport::failTlsWrite(int result)
{
    if (result < 0)
        lastTlsError = result;
    if (shutdownRequested.load()) {
        platform::setLastSocketError(wsa::Interrupted);
        return -1;
    }
    if (result == MBEDTLS_ERR_NET_CONN_RESET)
        platform::setLastSocketError(wsa::ConnectionReset);
    else if (result != MBEDTLS_ERR_NET_SEND_FAILED)
        platform::setLastSocketError(wsa::ConnectionAborted);
    return result;
}

// ---------------------------------------------------------------------------
// Peer details and shutdown

wxString TCPTransport::getSSLPeerInfo()
{
    if (!ssl)
        return wxString();
    std::lock_guard<std::mutex> lock(tlsIoMutex);
    if (!tlsEstablished.load())
        return wxString();
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&tlsContext);
    if (!peer)
        return wxString();
    char text[PeerInfoSize] = {};
    int result = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    if (result < 0)
        return wxString::Format("Error %d getting peer certificate details", result);
    for (char* c = text; *c; ++c) {
        if (*c == '\t' || *c == '\n' || *c == '\r')
            *c = ' ';
    }
    wxString info(text, wxConvLibc);
    return info.empty() && text[0] ? wxString::From8BitData(text) : info;
}

void TCPTransport::tlsCloseNotify()
{
    {
        std::unique_lock<std::mutex> lock(tlsIoMutex);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TlsCloseNotifyWaitMs);
        while (tlsEstablished.load()) {
            int result = mbedtls_ssl_close_notify(&tlsContext);
            if (!wantsMore(result) || std::chrono::steady_clock::now() >= deadline)
                break;
            lock.unlock();
            waitTlsSocket(result == MBEDTLS_ERR_SSL_WANT_WRITE, TlsReadStepMs);
            lock.lock();
        }
    }
    // Wakes a read or write waiting on the TLS socket. The descriptor itself
    // stays open until freeSSL, after those threads have ended.
    if (tlsSocket.fd >= 0)
        socketLayer().shutdown(tlsSocket.fd);
}
