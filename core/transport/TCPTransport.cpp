/*
 * Opens, uses and closes the TCP socket of one connection, and owns the TLS objects that go with
 * it. A host text is resolved, through the ARP table when it has the shape of a MAC address, and
 * the addresses are tried in turn until one connects. The descriptor lives in an atomic that other
 * threads may empty: shutdown moves it to retiredSocket and only shuts it down, and the close
 * waits for releaseSockets. Receives and sends report an interruption once shutdown has been
 * requested. The TLS path has its own connect with a time limit, which fills a library context
 * instead of the socket member.
 */
#include "core/transport/TCPTransport.h"

#include "foundation/HostPort.h"

#include "platform/ArpTable.h"
#include "platform/SocketErrors.h"

#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <thread>

using platform::socketLayer;
namespace wsa = platform::wsa;

// A negative handle of whatever value becomes -1, the one value that isClosed compares with.
TCPTransport::TCPTransport(int socket, Application* application, const wxString& host, int port, bool ssl)
    : Transport(application, host, port, ssl), socket(socket < 0 ? -1 : socket),
      // Linux always supports waiting for the whole requested length.
      receiveFlags(MSG_WAITALL)
{
    initTlsFields();
}

TCPTransport::~TCPTransport()
{
    // Must come before releaseSockets: freeSSL compares the TLS handle with socket and
    // retiredSocket, and once those are reset to -1 it would close a shared handle that has
    // already been closed.
    freeSSL();
    releaseSockets();
}

// Puts each object in the state its free function expects, so that freeSSL can release them all
// even when no handshake was ever started.
void TCPTransport::initTlsFields()
{
    mbedtls_net_init(&tlsSocket);
    mbedtls_ssl_init(&tlsContext);
    mbedtls_ssl_config_init(&tlsConfig);
    mbedtls_pk_init(&privateKey);
    mbedtls_x509_crt_init(&clientCertificate);
    mbedtls_x509_crt_init(&caChain);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&randomGenerator);
    tlsInitialised = true;
}

void TCPTransport::releaseSockets()
{
    auto& layer = socketLayer();
    // The exchange hands the descriptor to one caller only, so a racing shutdown cannot end up
    // with the same one.
    int open = socket.exchange(-1);
    if (open >= 0)
        layer.close(open);
    if (retiredSocket >= 0)
        layer.close(retiredSocket);
    retiredSocket = -1;
}

void TCPTransport::globalInit() { }

void TCPTransport::globalCleanup() { }

bool TCPTransport::isClosed()
{
    return socket.load() == -1;
}

wxString TCPTransport::connect()
{
    return ssl ? connectSSL() : connectSocket();
}

void TCPTransport::shutdown()
{
    // Raised first, so that a call woken below already sees it.
    shutdownRequested = true;
    if (ssl)
        tlsCloseNotify();
    // The descriptor is shut down but not closed, because another thread may still be blocked on
    // it. Closing it now would let the system give the same number to a new socket while that
    // thread is using it. A second call finds -1 and leaves retiredSocket as it is.
    int open = socket.exchange(-1);
    if (open >= 0) {
        socketLayer().shutdown(open);
        retiredSocket = open;
    }
}

void TCPTransport::freeSSL()
{
    // Makes a repeated call harmless: the destructor calls this again after any earlier release.
    if (!ssl || !tlsInitialised)
        return;
    // A peer-details reader on another thread holds this lock while it looks
    // at the context.
    std::lock_guard<std::mutex> lock(tlsIoMutex);
    tlsEstablished = false;
    // From here getPeerName answers NotSocket for a TLS connection instead of using a handle about
    // to be closed.
    tlsPeerSocket = -1;
    tlsInitialised = false;
    mbedtls_ssl_free(&tlsContext);
    // A passed-in socket is the same handle as `socket`: it is closed once, by
    // releaseSockets.
    if (tlsSocket.fd >= 0 && tlsSocket.fd != retiredSocket && tlsSocket.fd != socket.load())
        mbedtls_net_free(&tlsSocket);
    // Forgotten even when it was not closed above, since a shared handle belongs to
    // releaseSockets.
    tlsSocket.fd = -1;
    // The configuration points to the key and the certificates, so it is released before them.
    mbedtls_ssl_config_free(&tlsConfig);
    mbedtls_pk_free(&privateKey);
    mbedtls_x509_crt_free(&clientCertificate);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&randomGenerator);
    mbedtls_entropy_free(&entropy);
}

int TCPTransport::getLastError(int)
{
    return lastTlsError.load();
}

// After a shutdown request, an end of stream (0) or an error becomes -1 with Interrupted, so the
// caller can tell a local stop from the peer closing. Bytes already transferred still count: a
// result of 12 stays 12.
int TCPTransport::interruptedByShutdown(long result)
{
    if (result <= 0 && shutdownRequested.load()) {
        platform::setLastSocketError(wsa::Interrupted);
        return -1;
    }
    return static_cast<int>(result);
}

// Waits for the whole length; a smaller count means that the stream ended, failed or was
// interrupted partway.
int TCPTransport::recv(uint8_t* buffer, int length)
{
    return receive(buffer, length, receiveFlags);
}

// Without the wait flag, returns as soon as some bytes are there.
int TCPTransport::recvSome(uint8_t* buffer, int length)
{
    return receive(buffer, length, 0);
}

int TCPTransport::receive(uint8_t* buffer, int length, int flags)
{
    // Read once for the whole call: shutdown may empty the member meanwhile, but the descriptor
    // itself stays open until releaseSockets.
    int fd = socket.load();
    if (fd < 0) {
        platform::setLastSocketError(wsa::Interrupted);
        return -1;
    }
    auto& layer = socketLayer();
    for (int retry = 0;; ++retry) {
        long result = layer.recv(fd, buffer, static_cast<size_t>(length), flags);
        // Only a lack of buffer space is tried again, at most RecvNoBufferRetries times after the
        // first attempt; other results go back at once.
        if (result >= 0 || platform::lastSocketError() != wsa::NoBufferSpace || retry >= RecvNoBufferRetries)
            return interruptedByShutdown(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(RecvNoBufferSleepMs));
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
    }
}

int TCPTransport::send(const uint8_t* buffer, int length)
{
    int fd = socket.load();
    if (fd < 0) {
        platform::setLastSocketError(wsa::Interrupted);
        return -1;
    }
    // The count may be smaller than the length, and it is passed on as it is.
    return interruptedByShutdown(socketLayer().send(fd, buffer, static_cast<size_t>(length), 0));
}

int TCPTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    int fd = ssl ? tlsPeerSocket.load() : socket.load();
    if (fd < 0) {
        platform::setLastSocketError(wsa::NotSocket);
        return -1;
    }
    return socketLayer().peerName(fd, address, length);
}

// Checks only the length and the colons at positions 2, 5, 8, 11 and 14, not the digits.
// "zz:zz:zz:zz:zz:zz" passes, then matches no ARP row and ends as a MAC error.
bool TCPTransport::looksLikeMac(const wxString& hostText)
{
    if (hostText.length() != 17)
        return false;
    for (size_t i = 2; i < 17; i += 3) {
        if (hostText[i] != ':')
            return false;
    }
    return true;
}

wxString TCPTransport::lookupHost(const wxString& hostText)
{
    return bareHost(hostText);
}

int TCPTransport::resolveMac(const wxString& hostText, const wxString& portText, platform::AddressList& out)
{
    std::vector<platform::ArpRow> rows;
    if (platform::ArpTable::read(rows) != 0)
        return -1;
    long portNumber = 0;
    // The range is checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (!portText.ToLong(&portNumber) || portNumber < 0 || portNumber > 65535)
        return -1;
    for (const platform::ArpRow& row : rows) {
        if (row.type != platform::ArpRow::Dynamic && row.type != platform::ArpRow::Static)
            continue;
        if (row.physicalLength != 6)
            continue;
        wxString text = wxString::Format("%02x:%02x:%02x:%02x:%02x:%02x", row.physical[0], row.physical[1],
                                         row.physical[2], row.physical[3], row.physical[4], row.physical[5]);
        // The row is formatted in lower case, while the user may have typed capitals.
        if (text.CmpNoCase(hostText) != 0)
            continue;
        // The first matching row is made into the same kind of entry the resolver gives, so
        // tryAddress needs no special case for it.
        platform::ResolvedAddress entry;
        entry.family = AF_INET;
        entry.socketType = SOCK_STREAM;
        entry.protocol = IPPROTO_TCP;
        auto* in = reinterpret_cast<sockaddr_in*>(&entry.address);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(portNumber));
        in->sin_addr = row.ipv4;
        entry.addressLength = sizeof(sockaddr_in);
        out.push_back(entry);
        return 0;
    }
    return -1;
}

// fromArp tells the caller where a failure came from: the -1 of resolveMac is not a resolver code
// and has no resolver text.
int TCPTransport::resolveAddress(const wxString& hostText, const wxString& portText,
                                 const platform::AddressHints& hints, platform::AddressList& out, bool& fromArp)
{
    out.clear();
    if (looksLikeMac(hostText)) {
        fromArp = true;
        return resolveMac(hostText, portText, out);
    }
    fromArp = false;
    return socketLayer().resolve(lookupHost(hostText).utf8_string(), portText.utf8_string(), hints, out);
}

// Connects in non-blocking mode so that the wait can be limited to ConnectTimeoutMs, then restores
// blocking mode. On failure the descriptor stays open, and the caller closes it.
bool TCPTransport::connectWithTimeout(int fd, const sockaddr* address, socklen_t length)
{
    auto& layer = socketLayer();
    if (layer.setBlocking(fd, false) != 0)
        return false;
    if (layer.connect(fd, address, length) != 0) {
        if (platform::lastSocketError() != wsa::WouldBlock)
            return false;
        if (layer.waitWritable(fd, ConnectTimeoutMs) != 1)
            return false;
        // A socket also becomes writable when its connect has failed, so the pending error decides
        // whether it is really connected.
        int pending = 0;
        if (layer.pendingError(fd, &pending) != 0 || pending != 0)
            return false;
    }
    // A socket left non-blocking would turn every later receive into a
    // time-out, so a failure to switch back fails the connect.
    return layer.setBlocking(fd, true) == 0;
}

bool TCPTransport::tryAddress(const platform::ResolvedAddress& address)
{
    auto& layer = socketLayer();
    int fd = layer.open(address.family, address.socketType, address.protocol);
    if (fd < 0)
        return false;
    if (layer.setNoDelay(fd) != 0 ||
        !connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&address.address), address.addressLength)) {
        layer.close(fd);
        return false;
    }
    // Set only once the socket is connected and blocking again, so a failed attempt leaves the
    // member untouched.
    socket = fd;
    return true;
}

wxString TCPTransport::connectSocket()
{
    platform::AddressHints hints;
    // The port is always given as digits, so no service name is looked up, and only address
    // families configured on this machine are returned.
    hints.flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    hints.family = AF_UNSPEC;
    hints.socketType = SOCK_STREAM;
    hints.protocol = IPPROTO_TCP;
    wxString portText = wxString::Format("%d", port);
    platform::AddressList addresses;
    bool fromArp = false;
    int result = resolveAddress(host, portText, hints, addresses, fromArp);
    if (result != 0) {
        wxString reason =
            fromArp ? wxString("MAC error") : wxString::FromUTF8(socketLayer().resolverErrorText(result).c_str());
        wxString shownHost = host;
        // The text is formatted again when it is logged: a zone's "%" must survive.
        shownHost.Replace("%", "%%");
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", reason, shownHost, portText);
    }
    // Each address gets its own time limit, so a host with three silent addresses can take three
    // times ConnectTimeoutMs before the error.
    for (const platform::ResolvedAddress& address : addresses) {
        if (tryAddress(address))
            return wxString();
    }
    return wxString::Format("Could not connect to %s:%d", host, port);
}

// Connects a TLS library context over TCP or UDP. Returns 0 or a negative code, and context->fd is
// written only on success.
int TCPTransport::connectTimeout(mbedtls_net_context* context, const char* hostText, const char* portText, int protocol,
                                 uint32_t timeoutMs)
{
    if (!context || !hostText || !portText)
        return MBEDTLS_ERR_NET_BAD_INPUT_DATA;
    auto& layer = socketLayer();
    bool udp = protocol == MBEDTLS_NET_PROTO_UDP;
    platform::AddressHints hints;
    hints.family = AF_UNSPEC;
    hints.socketType = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    platform::AddressList addresses;
    if (layer.resolve(hostText, portText, hints, addresses) != 0)
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;

    // This is still the answer if the resolver succeeds with an empty list.
    int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    int connected = -1;
    for (const platform::ResolvedAddress& address : addresses) {
        int fd = layer.open(address.family, address.socketType, address.protocol);
        if (fd < 0) {
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (layer.setBlocking(fd, false) != 0) {
            layer.close(fd);
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            break;
        }
        // The result is ignored here, whereas tryAddress gives up an address for it.
        if (!udp)
            layer.setNoDelay(fd);
        if (layer.connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.addressLength) == 0) {
            connected = fd;
            result = 0;
            break;
        }
        if (platform::lastSocketError() != wsa::WouldBlock) {
            // Only an immediate refusal moves on to the next address.
            layer.close(fd);
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            continue;
        }
        // A limit of 0 is passed as -1. An interrupted wait starts again with the full limit, so
        // interruptions can stretch the total.
        int ready;
        do {
            ready = layer.waitWritable(fd, timeoutMs ? static_cast<int>(timeoutMs) : -1);
        } while (ready < 0 && platform::lastSocketError() == wsa::Interrupted);
        int pending = 0;
        if (ready == 1 && layer.pendingError(fd, &pending) == 0 && pending == 0) {
            connected = fd;
            result = 0;
        } else {
            layer.close(fd);
            // A failed wait gives plain -1; a time-out or a refused connect gives the library's
            // connect error.
            result = ready < 0 ? -1 : MBEDTLS_ERR_NET_CONNECT_FAILED;
        }
        // Once an address has been waited for, the loop ends whatever the outcome, so the time
        // limit is spent on one address at most.
        break;
    }
    // The socket must block again before it is handed over; if that fails, it is closed and the
    // context stays untouched.
    if (result == 0 && layer.setBlocking(connected, true) != 0) {
        layer.close(connected);
        connected = -1;
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    if (result == 0)
        context->fd = connected;
    return result;
}
