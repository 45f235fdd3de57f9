/*
 * Runs a TCP listener on a thread of its own and hands each accepted socket on as a TCPTransport
 * through postLookupStateChange. start launches lookupThreadRoutine, which opens the socket with
 * setupTCPServer and stays in serveSockets until stopRequested is raised or a wait or accept
 * fails. Plain peers are handed on from the listener thread, TLS peers from handshake threads. The
 * threads use this object, so stop has to join them before it goes, which the destructor sees to.
 */
#include "core/discovery/ReverseLookupService.h"

#include "contract/Application.h"
#include "core/discovery/HandshakeWorkers.h"
#include "core/transport/TCPTransport.h"
#include "platform/ListenSocketLayer.h"
#include "platform/SocketErrors.h"
#include "platform/SocketLayer.h"

#include <wx/log.h>

#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <memory>

using platform::listenSocketLayer;
using platform::socketLayer;

namespace {

// Values match Profile's fields by position, and each format text must fit the arguments of the
// call that logs it. The service keeps only a reference, so a profile has to outlive it.
const ReverseLookupService::Profile plainProfile = {
    "Reverse",
    "Reverse Lookup",
    cfg::ReverseLookup,
    cfg::ReverseLookupPort,
    false,
    "ReverseLookupService listening on port %s %s",
    "Error '%s' trying to getaddrinfo for reverse socket server",
    "Failed to initialize the ReverseLookupService due to an error",
    "Error selecting server socket, error",
    "Error %d for reverse socket accept",
    "Error '%s' getting bound port info",
    "Error %d setting TCP_NODELAY for client, %s",
    "ReverseLookupService stopped",
    "ReverseLookupService listener ended on its own; the next start or refresh opens it again",
};

const char* const kHandshakesFull =
    "SSLReverseLookupService: %u TLS handshakes are in progress, the connection from %s:%d is closed";
const char* const kPeerHandshakesFull =
    "SSLReverseLookupService: %u TLS handshakes of %s are in progress, its connection from port %d is closed";

// Room for the peer's address, as the accept is given it.
constexpr socklen_t PeerAddressRoom = 128;
// accept is told it may write PeerAddressRoom bytes into a sockaddr_storage; a smaller structure
// would be overrun.
static_assert(sizeof(sockaddr_storage) >= PeerAddressRoom, "peer address room");

wxString fromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

} // namespace

ReverseLookupService::ReverseLookupService(Application* app) : ReverseLookupService(app, plainProfile)
{
    startIfEnabled();
}

// Starts nothing itself: each public constructor calls startIfEnabled once this part is set up.
ReverseLookupService::ReverseLookupService(Application* app, const Profile& profile)
    : LookupService(app, profile.name, profile.description), profile(profile)
{ }

ReverseLookupService::~ReverseLookupService()
{
    stop();
}

void ReverseLookupService::startIfEnabled()
{
    if (app && app->read(profile.enabledKey))
        start();
}

void ReverseLookupService::start()
{
    std::lock_guard<std::mutex> lock(controlMutex);
    if (stopped.load() == 0)
        return;
    // A listener that ended on its own has marked the service stopped; its
    // thread is finished or about to be.
    if (workerThread.joinable())
        workerThread.join();
    // Reset before the thread exists, because it reads stopRequested: a true left from the last
    // stop would end the accept loop at its first look.
    endedOnItsOwn = false;
    stopRequested = false;
    stopped = 0;
    workerThread = std::thread(&ReverseLookupService::lookupThreadRoutine, this);
}

void ReverseLookupService::stop()
{
    std::lock_guard<std::mutex> lock(controlMutex);
    if (workerThread.joinable()) {
        stopRequested = true;
        workerThread.join();
    }
    // Cleared after the join, since the thread may still set it while ending. Left true, it would
    // let the next refresh reopen a listener the user has turned off.
    endedOnItsOwn = false;
    stopped = 1;
    // A listener the user turns on again says again why it cannot open.
    lastSetupFailure.clear();
}

void ReverseLookupService::refresh()
{
    if (endedOnItsOwn.load())
        start();
}

bool ReverseLookupService::preferIpv6() const
{
    return app && app->preferIpv6;
}

wxString ReverseLookupService::peerHostText(const std::string& numericHost)
{
    // Upper case comes first because the prefix test and the replacement are case-sensitive, and
    // the numeric form usually has "::ffff:".
    wxString host = fromUtf8(numericHost).Upper();
    if (host.StartsWith("::FFFF:"))
        host.Replace("::FFFF:", "");
    return host;
}

// Thread body: opens the listener, serves it, and marks the service as ended unless a stop was
// asked for.
void ReverseLookupService::lookupThreadRoutine()
{
    wxString resolverText;
    int listener = setupTCPServer(&resolverText);
    bool asked = false;
    // Every refresh tries a listener that could not open again (its port may
    // have been freed); the same failure is said once, not at every refresh.
    bool quiet = false;
    if (listener < 0) {
        // The resolver's text is part of the comparison, so a port that stays taken is reported
        // once, while a change to a resolver error is reported again.
        wxString failure = resolverText + "\n" + profile.setupFailure;
        quiet = failure == lastSetupFailure;
        lastSetupFailure = failure;
        if (!quiet)
            logSetupFailure(resolverText);
    } else {
        lastSetupFailure.clear();
        asked = serveSockets(listener);
        wxLogMessage(profile.stoppedText);
    }
    // asked is also false when the set-up failed, so stopRequested is looked at too: if a stop is
    // under way, stop sets the marks itself.
    if (!asked && !stopRequested.load()) {
        if (!quiet)
            wxLogWarning(profile.endedText);
        // Stopped first: a refresh that sees the mark finds the service stopped.
        stopped = 1;
        endedOnItsOwn = true;
    }
}

void ReverseLookupService::logSetupFailure(const wxString& resolverText) const
{
    if (!resolverText.empty())
        wxLogMessage(profile.resolverFailure, resolverText);
    wxLogError(profile.setupFailure);
}

int ReverseLookupService::setupTCPServer(wxString* resolverText)
{
    // Without an app the key's default port is used.
    long port = app ? app->read(profile.portKey) : profile.portKey.def;
    std::string portText = std::to_string(port);
    platform::AddressHints hints;
    hints.flags = AI_PASSIVE | AI_NUMERICSERV | AI_ADDRCONFIG;
    hints.family = AF_UNSPEC;
    hints.socketType = SOCK_STREAM;
    hints.protocol = IPPROTO_TCP;
    platform::AddressList addresses;
    int result = listenSocketLayer().resolveWildcard(port == 0 ? nullptr : portText.c_str(), hints, addresses);
    if (result != 0) {
        *resolverText = fromUtf8(socketLayer().resolverErrorText(result));
        return -1;
    }
    // If IPv6 is preferred but the list has none, first stays 0 and the whole list is tried.
    size_t first = 0;
    if (preferIpv6()) {
        for (size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i].family == AF_INET6) {
                first = i;
                break;
            }
        }
    }
    // The first address that can listen ends the search, so there is one listening socket at most.
    for (size_t i = first; i < addresses.size(); ++i) {
        int listener = listenOn(addresses[i]);
        if (listener >= 0)
            return listener;
    }
    return -1;
}

// The caller owns the returned socket; on each failure after the open it is closed here.
int ReverseLookupService::listenOn(const platform::ResolvedAddress& address)
{
    auto& layer = listenSocketLayer();
    int fd = socketLayer().open(address.family, address.socketType, address.protocol);
    if (fd < 0)
        return -1;
    // Has to come before bind, after which the system no longer lets the dual-stack setting
    // change.
    if (address.family != AF_INET && layer.setDualStack(fd) != 0) {
        socketLayer().close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    std::string boundHost;
    std::string boundPort;
    // Each step runs only if those before it succeeded. The address is read back after binding, so
    // the log shows the port really in use.
    if (layer.setReuseAddress(fd) != 0 ||
        layer.bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.addressLength) != 0 ||
        layer.listen(fd, Backlog) != 0 || layer.localName(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        layer.nameInfo(reinterpret_cast<const sockaddr*>(&bound), boundLength, boundHost, boundPort) != 0) {
        socketLayer().close(fd);
        return -1;
    }
    wxLogMessage(profile.listening, fromUtf8(boundPort), bound.ss_family == AF_INET6 ? "(IPv6 dual-stack)" : "");
    return fd;
}

bool ReverseLookupService::serveSockets(int listener)
{
    // Joined before the listener closes: every handshake ends within its
    // limit, at once when a stop is asked for.
    HandshakeWorkers handshakes(MaxHandshakesInProgress, MaxHandshakesPerAddress);
    bool asked = true;
    while (!stopRequested.load()) {
        // 0 means the wait ran out with no peer; the loop then looks at stopRequested again, which
        // bounds how long a stop waits for it.
        int ready = listenSocketLayer().waitReadable(listener, AcceptWaitMs);
        if (ready == 0)
            continue;
        if (ready < 0) {
            wxLogError(profile.waitFailure);
            asked = false;
            break;
        }
        if (!acceptPeer(listener, handshakes)) {
            asked = false;
            break;
        }
    }
    // After a failed wait or accept no stop need have been asked for, so this can last up to
    // HandshakeLimitMs, and the service is marked stopped only afterwards.
    handshakes.joinAll();
    socketLayer().shutdown(listener);
    socketLayer().close(listener);
    return asked;
}

// Trouble with a single peer closes its socket and returns true, so the listener goes on. The
// socket is closed here by hand until a transport takes it over.
bool ReverseLookupService::acceptPeer(int listener, HandshakeWorkers& handshakes)
{
    sockaddr_storage peer{};
    socklen_t peerLength = PeerAddressRoom;
    int fd = listenSocketLayer().accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0) {
        wxLogError(profile.acceptFailure, platform::lastSocketError());
        return false;
    }
    std::string hostText;
    std::string serviceText;
    int result =
        listenSocketLayer().nameInfo(reinterpret_cast<const sockaddr*>(&peer), peerLength, hostText, serviceText);
    if (result != 0) {
        wxLogMessage(profile.nameFailure, fromUtf8(socketLayer().resolverErrorText(result)));
        socketLayer().close(fd);
        return true;
    }
    if (socketLayer().setNoDelay(fd) != 0) {
        int error = platform::lastSocketError();
        wxLogMessage(profile.noDelayFailure, error, wxSysErrorMsgStr(errno));
        socketLayer().close(fd);
        return true;
    }
    int port = std::atoi(serviceText.c_str());
    wxString host = peerHostText(hostText);
    if (profile.ssl) {
        startHandshake(fd, host, port, handshakes);
        return true;
    }
    postLookupStateChange(std::make_unique<TCPTransport>(fd, app, host, port, false), host);
    return true;
}

// Takes charge of fd: either a started handshake gets it or it is closed here.
void ReverseLookupService::startHandshake(int fd, const wxString& host, int port, HandshakeWorkers& handshakes)
{
    // host and port are captured by value because the thread outlives this call; this stays valid
    // because serveSockets joins the handshakes before it returns.
    auto handshake = [this, fd, host, port] {
        // Made inside the worker, so a refused handshake has no transport and the close at the end
        // is the only one.
        auto transport = std::make_unique<TCPTransport>(fd, app, host, port, true);
        // A failed set-up has logged why; the transport closes the socket.
        if (transport->setupPassedInSecureSocket(&stopRequested, std::chrono::milliseconds(HandshakeLimitMs)))
            postLookupStateChange(std::move(transport), host);
    };
    // One address cannot take every place: the others' peers still get theirs.
    switch (handshakes.start(host.utf8_string(), handshake)) {
    case HandshakeWorkers::Start::Started:
        return;
    case HandshakeWorkers::Start::Full:
        wxLogMessage(kHandshakesFull, static_cast<unsigned>(MaxHandshakesInProgress), host, port);
        break;
    case HandshakeWorkers::Start::PeerFull:
        wxLogMessage(kPeerHandshakesFull, static_cast<unsigned>(MaxHandshakesPerAddress), host, port);
        break;
    }
    socketLayer().close(fd);
}
