#pragma once
// Finds the servers that connect to the client: a listener on
// "/General/ReverseLookupPort" (wildcard address, IPv4 and, dual-stack, IPv6)
// whose every accepted socket becomes a TCPTransport already holding its
// socket, handed to the connection manager like any server found
// (thread event 12). SSLReverseLookupService is the same listener on
// "/General/SSLReverseLookupPort", where the client runs the TLS client
// handshake on each accepted socket before handing it on. Each handshake
// runs on a thread of its own (at most MaxHandshakesInProgress at once; a
// peer beyond that is closed at once) and must end within
// HandshakeLimitMs, so a slow peer holds up no other. A failed handshake
// closes the socket and hands nothing on.
//
// Threads: one listener thread while the service runs, started by start and
// joined by stop (both on the main thread, under controlMutex); it looks at
// stopRequested after every wait of at most a second. The handshake threads
// belong to the listener thread, which joins them before it ends; they give
// up as soon as stopRequested is raised. A listener that ends
// on its own (no address could be bound, the wait or the accept failed)
// marks the service stopped, so that the next start or refresh opens it
// again.

#include "contract/ConfigKeys.h"
#include "core/discovery/LookupService.h"

#include <wx/string.h>

#include <string>

class HandshakeWorkers;

namespace platform {
struct ResolvedAddress;
}

class ReverseLookupService : public LookupService {
public:
    static constexpr int Backlog = 10;
    static constexpr int AcceptWaitMs = 1000;
    static constexpr size_t MaxHandshakesInProgress = 32;
    static constexpr size_t MaxHandshakesPerAddress = 2;
    static constexpr int HandshakeLimitMs = 10000;

    explicit ReverseLookupService(Application* app);
    // Stops the listener if the owner has not.
    ~ReverseLookupService() override;

    void start() override;
    void stop() override;
    // Opens the listener again when it ended on its own; nothing otherwise.
    void refresh() override;
    // A server connects in only once the user has given it this client's
    // address, and only while the user keeps the listener on.
    bool findsChosenServers() const override { return true; }

    // The host text of an accepted peer as it is handed on: the numeric
    // address in upper case, an IPv4 peer of a dual-stack socket without
    // its "::FFFF:" prefix.
    static wxString peerHostText(const std::string& numericHost);

    // What tells the two listeners apart: names, keys and log texts.
    struct Profile {
        const char* name;
        const char* description;
        cfg::BoolKey enabledKey;
        cfg::IntKey portKey;
        bool ssl;
        const char* listening;
        const char* resolverFailure;
        const char* setupFailure;
        const char* waitFailure;
        const char* acceptFailure;
        const char* nameFailure;
        const char* noDelayFailure;
        const char* stoppedText;
        const char* endedText;
    };

protected:
    ReverseLookupService(Application* app, const Profile& profile);
    // The constructors' last step: start when the on/off key is set.
    void startIfEnabled();

private:
    void lookupThreadRoutine();
    // A listening socket, or -1 (with the resolver's error text when the
    // resolver failed).
    int setupTCPServer(wxString* resolverText);
    void logSetupFailure(const wxString& resolverText) const;
    int listenOn(const platform::ResolvedAddress& address);
    // The accept loop; true when it ended because a stop was asked for.
    bool serveSockets(int listener);
    // One accepted peer; false when the accept failed (the listener ends).
    bool acceptPeer(int listener, HandshakeWorkers& handshakes);
    // An accepted TLS peer: the handshake on a thread of its own.
    void startHandshake(int fd, const wxString& host, int port, HandshakeWorkers& handshakes);
    bool preferIpv6() const;

    const Profile& profile;
    // The listener thread ended without being asked to.
    std::atomic<bool> endedOnItsOwn{false};
    // The set-up failure last logged, until the listener opens or the user
    // stops it; only the listener thread and stop (after the join) touch it.
    wxString lastSetupFailure;
};
