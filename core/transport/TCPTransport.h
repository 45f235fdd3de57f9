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

#include "core/transport/Transport.h"
#include "platform/SocketLayer.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <atomic>
#include <chrono>
#include <mutex>

class TCPTransport : public Transport {
public:
    // socket: an accepted, connected socket, or -1 for a server to be called.
    // An accepted TLS socket is usable once its creator has run
    // setupPassedInSecureSocket and it succeeded.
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
    int resolveAddress(const wxString& hostText, const wxString& portText, const platform::AddressHints& hints,
                       platform::AddressList& out, bool& fromArp);
    // Connects with the 7-second time-out; the socket is blocking again on success.
    bool connectWithTimeout(int socket, const sockaddr* address, socklen_t length);
    // The TLS path's connect with a time-out; a TLS-library result code.
    int connectTimeout(mbedtls_net_context* context, const char* hostText, const char* portText, int protocol,
                       uint32_t timeoutMs);

    // TLS set-up paths.
    wxString connectSSL();
    // The TLS client handshake on an accepted socket, run by its creator on
    // the creator's thread before the transport is handed on. creatorStop:
    // that thread's stop flag; raising it ends a wait for a key password or
    // for the peer. The handshake gives up once handshakeLimit has passed,
    // however the peer paces its bytes. False (the failure logged) unless
    // the TLS connection is established.
    bool setupPassedInSecureSocket(const std::atomic<bool>* creatorStop, std::chrono::milliseconds handshakeLimit);
    // Loads the configured credentials into the TLS objects; false with the
    // reason in errorText.
    bool initSSL(wxString& errorText);
    // The client certificate entry of "/General/SSLClientCert" for this host
    // and port; empty when none applies.
    wxString selectAppropriateSSLClientCert(const wxString& setting);
    // Asks the user for the key password (at most `capacity` bytes, in the
    // system's code page, NUL-terminated; empty when cancelled or too long).
    // False when no answer can come: the service has no user to ask, or the
    // connection or listener is being stopped.
    bool getSSLPassword(char* buffer, size_t capacity);

    // The host text as the resolver takes it: an IPv6 literal written in
    // brackets, "[::1]", loses them; any other text is left as it is.
    static wxString lookupHost(const wxString& hostText);
    // A host text in the MAC-address shape (17 characters, ':' at 2, 5, 8, 11, 14).
    static bool looksLikeMac(const wxString& hostText);

    static constexpr int ConnectTimeoutMs = 7000;
    static constexpr int RecvNoBufferRetries = 15;
    static constexpr int RecvNoBufferSleepMs = 333;
    static constexpr uint32_t TlsHandshakeReadTimeoutMs = 5000;
    static constexpr uint32_t TlsHandshakeRetryReadTimeoutMs = 1500;
    // After the handshake a TLS read waits at most this long for data before
    // it reports the socket time-out, so the RX thread looks at its stop
    // flags that often; the TLS context is never locked while waiting.
    static constexpr int TlsReadStepMs = 250;
    static constexpr int TlsWriteWaitMs = 500;
    // How long the close notification may wait for room in the socket.
    static constexpr int TlsCloseNotifyWaitMs = 1000;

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
    // the RX thread's read step and the TX thread's write step apart. It is
    // held only around non-blocking TLS calls, never while a socket is waited
    // for, so a write never waits for a read that has no data.
    std::mutex tlsIoMutex;
    bool tlsInitialised = false;
    // The handshake completed: the TLS reads and writes, the peer details
    // and the close notification are available. Changed under tlsIoMutex.
    std::atomic<bool> tlsEstablished{false};
    // A write that the socket could not take at once: its record is inside
    // the TLS context, and the next try only pushes the rest out. TX thread.
    bool tlsWritePending = false;
    int tlsPendingLength = 0;
    // Set for the duration of setupPassedInSecureSocket only.
    const std::atomic<bool>* creatorStop = nullptr;
    // The end of the whole handshake; none (the maximum) unless one was given.
    std::chrono::steady_clock::time_point handshakeDeadline = std::chrono::steady_clock::time_point::max();
    // tlsSocket's handle for readers on other threads (the peer's address),
    // set once the socket is connected and cleared before it is closed.
    std::atomic<int> tlsPeerSocket{-1};

    std::atomic<int> lastTlsError{0};
    int receiveFlags;
    std::atomic<bool> shutdownRequested{false};

private:
    void initTlsFields();
    void releaseSockets();
    // The TLS close notification of shutdown.
    void tlsCloseNotify();
    // TLS set-up after the socket is connected: blocking mode, configuration,
    // context, handshake. 0, or the failing call's result with errorText set.
    int establishTls(bool reverse, wxString& errorText);
    int runHandshake();
    wxString tlsFailure(const char* format, int result) const;
    // The connection or the listener that made this transport is being
    // stopped: a wait for the user or for a silent peer's handshake ends.
    bool connectAbandoned() const;
    // Waits for the TLS socket outside the lock: 1 ready, 0 time-out, -1 failure.
    int waitTlsSocket(bool forWrite, int timeoutMs);
    int finishTlsRead(int result);
    int failTlsWrite(int result);
    // Socket callbacks of the TLS context, all through the socket layer (so
    // no send raises SIGPIPE): blocking ones with the read time-out for the
    // handshake, non-blocking ones once it is established.
    static int tlsSendBlocking(void* transport, const unsigned char* buffer, size_t length);
    static int tlsReceiveWithin(void* transport, unsigned char* buffer, size_t length, uint32_t timeoutMs);
    static int tlsSendNow(void* transport, const unsigned char* buffer, size_t length);
    static int tlsReceiveNow(void* transport, unsigned char* buffer, size_t length);
    int readStep(uint8_t* buffer, int length);
    int failUnestablished();
    // Marks the calling thread's last socket error "interrupted" when a call
    // returned because this transport was shut down locally.
    int interruptedByShutdown(long result);
    int receive(uint8_t* buffer, int length, int flags);
    int resolveMac(const wxString& hostText, const wxString& portText, platform::AddressList& out);
    bool tryAddress(const platform::ResolvedAddress& address);
};
