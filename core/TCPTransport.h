#pragma once
// A TCP socket to one USB server, optionally carrying TLS. Made unconnected
// for a server to be called (connect runs on the connection's connect
// thread), or around a socket that a reverse listener accepted.
//
// Host texts: a name, a numeric address, or a MAC address
// ("aa:bb:cc:dd:ee:ff", any case) looked up in the system's ARP table.
//
// Socket lifetime: shutdown shuts the socket down in both directions, which
// wakes a receive or send blocked on it in another thread, and marks the
// transport closed; the descriptor itself is released only by close() or the
// destructor, after the threads that might still use it have ended, so a
// descriptor number is never reused under a running call. A call woken by a
// local shutdown reports "interrupted" (10004), never a peer's close.
//
// The TLS half (connectSSL, setupPassedInSecureSocket, sslRead, sslWrite,
// getSSLPeerInfo, the close notification) lives in TCPTransportTls.cpp.

#include "core/Transport.h"
#include "platform/SocketLayer.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <atomic>
#include <mutex>

class TCPTransport : public Transport {
public:
    // socket: an accepted, connected socket, or -1 for a server to be called.
    TCPTransport(int socket, Application* application, const wxString& host, int port, bool ssl);
    ~TCPTransport() override;

    // Process-wide hooks of the connection manager; nothing to do here.
    static void globalInit();
    static void globalCleanup();

    bool isClosed() override;
    wxString connect() override;
    void shutdown() override;
    wxString getSSLPeerInfo() override;
    void freeSSL() override;
    int getLastError(int result) override;
    int recv(uint8_t* buffer, int length) override;
    int sslRead(uint8_t* buffer, int length) override;
    int send(const uint8_t* buffer, int length) override;
    int sslWrite(const uint8_t* buffer, int length) override;
    int getPeerName(sockaddr* address, socklen_t* length) override;

    // Plain connect to host:port; empty text on success, else the error text.
    wxString connectSocket();
    // Resolves a host text (MAC addresses through the ARP table). 0 on success.
    int resolveAddress(const wxString& hostText, const wxString& portText,
                       const platform::AddressHints& hints, platform::AddressList& out,
                       bool& fromArp);
    // Connects with the 7-second time-out; the socket is blocking again on success.
    bool connectWithTimeout(int socket, const sockaddr* address, socklen_t length);
    // The TLS path's connect with a time-out; a TLS-library result code.
    int connectTimeout(mbedtls_net_context* context, const char* hostText, const char* portText,
                       int protocol, uint32_t timeoutMs);

    // TLS set-up paths.
    wxString connectSSL();
    void setupPassedInSecureSocket();

    // A host text in the MAC-address shape (17 characters, ':' at 2, 5, 8, 11, 14).
    static bool looksLikeMac(const wxString& hostText);

    static constexpr int ConnectTimeoutMs = 7000;
    static constexpr int RecvNoBufferRetries = 15;
    static constexpr int RecvNoBufferSleepMs = 333;

protected:
    int recvSome(uint8_t* buffer, int length) override;

    // The plain socket; -1 when none is open (and for an outgoing TLS
    // transport, whose socket lives in tlsSocket).
    std::atomic<int> socket;
    // A socket that shutdown has shut down, kept open until the destructor so
    // that a thread still inside a call on it never meets a reused descriptor.
    // The TLS code must not close it: the destructor does.
    int retiredSocket = -1;

    // TLS fields.
    mbedtls_net_context tlsSocket;
    mbedtls_ssl_context tlsContext;
    mbedtls_ssl_config tlsConfig;
    mbedtls_pk_context privateKey;
    mbedtls_x509_crt clientCertificate;
    mbedtls_x509_crt caChain;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context randomGenerator;
    // mbedTLS allows no concurrent read and write on one context: this keeps
    // the RX thread's read step and the TX thread's write step apart.
    std::mutex tlsIoMutex;
    bool tlsInitialised = false;

    std::atomic<int> lastTlsError{0};
    int receiveFlags;
    std::atomic<bool> shutdownRequested{false};

private:
    void initTlsFields();
    void releaseSockets();
    // The TLS close notification of shutdown.
    void tlsCloseNotify();
    // Marks the calling thread's last socket error "interrupted" when a call
    // returned because this transport was shut down locally.
    int interruptedByShutdown(long result);
    int receive(uint8_t* buffer, int length, int flags);
    int resolveMac(const wxString& hostText, const wxString& portText, platform::AddressList& out);
    bool tryAddress(const platform::ResolvedAddress& address);
};
