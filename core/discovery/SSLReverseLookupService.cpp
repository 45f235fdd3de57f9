/*
 * Sets the shared listener up for TLS peers: it supplies the keys, the log texts and the ssl flag
 * that makes acceptPeer start a handshake, and the base class does the rest.
 */
#include "core/discovery/SSLReverseLookupService.h"

namespace {

const ReverseLookupService::Profile sslProfile = {
    "SSLReverse",
    "SSL Reverse Lookup",
    cfg::SSLReverseLookup,
    cfg::SSLReverseLookupPort,
    true,
    "SSLReverseLookupService listening on port %s %s",
    "Error '%s' trying to getaddrinfo for SSL reverse socket server",
    "Failed to initialize the SSLReverseLookupService due to an error",
    "Error selecting SSL server socket, error",
    "Error %d for SSL reverse socket accept",
    "Error '%s' getting SSL bound port info",
    "Error %d setting TCP_NODELAY for SSL client, %s",
    "SSLReverseLookupService stopped",
    "SSLReverseLookupService listener ended on its own; the next start or refresh opens it again",
};

} // namespace

SSLReverseLookupService::SSLReverseLookupService(Application* app) : ReverseLookupService(app, sslProfile)
{
    // Needed here because the base constructor used above leaves the listener off.
    startIfEnabled();
}
