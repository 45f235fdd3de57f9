// The TLS half of TCPTransport. Until the TLS client is built, a TLS
// transport fails its connect with a text and its reads and writes with the
// TLS library's "feature unavailable" code, so a connection that gets one
// ends through its ordinary failure paths.

#include "core/TCPTransport.h"

#include <wx/log.h>

wxString TCPTransport::connectSSL()
{
    return wxString::Format("TLS connections to %s:%d are not available", host, port);
}

void TCPTransport::setupPassedInSecureSocket()
{
    wxLogMessage("Reverse SSL connections from %s:%d are not available", host, port);
}

int TCPTransport::sslRead(uint8_t*, int)
{
    lastTlsError = MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE;
    return shutdownRequested.load() ? 0 : MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE;
}

int TCPTransport::sslWrite(const uint8_t*, int)
{
    lastTlsError = MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE;
    return shutdownRequested.load() ? 0 : MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE;
}

wxString TCPTransport::getSSLPeerInfo()
{
    return wxString();
}

void TCPTransport::tlsCloseNotify()
{
}
