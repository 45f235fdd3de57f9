/*
 * Carries connections between clients and a server on this machine's loopback address. A client
 * side comes either from the accept thread or from dial; addLink pairs it with a new connection to
 * the server and gives both to a SimRelayLink, along with the TLS configuration current at that
 * moment. linksMutex guards the links, the configurations and the last error. The wait methods
 * poll snapshots of the links, and stop ends the accept thread before it drops them.
 */
#include "SimRelay.h"

#include "SimSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simserver {

namespace {

// Tries the resolved addresses in turn, IPv4 or IPv6, and returns the first that connects, or -1.
// The loop goes on only while fd is negative, so it counts on closeFd resetting it after a failed
// connect.
int connectTo(const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0)
            closeFd(fd);
    }
    ::freeaddrinfo(list);
    if (fd >= 0)
        noDelay(fd);
    return fd;
}

} // namespace

SimRelay::SimRelay(uint16_t serverPort) : serverPort(serverPort) { }

SimRelay::~SimRelay()
{
    stop();
}

bool SimRelay::useTls(const TlsIdentity& identity)
{
    auto config = std::make_unique<SimTlsConfig>();
    bool loaded = config->load(identity);
    std::lock_guard<std::mutex> lock(linksMutex);
    // Earlier configurations may still serve running links: all are kept.
    configs.push_back(std::move(config));
    // Links made from now on get this configuration, or none after a failed load; earlier links
    // were given theirs when they were made.
    tls = loaded ? configs.back().get() : nullptr;
    failure = configs.back()->error();
    return loaded;
}

std::string SimRelay::tlsError()
{
    std::lock_guard<std::mutex> lock(linksMutex);
    return failure;
}

bool SimRelay::listen(uint16_t port)
{
    if (listener >= 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !makePipe(wakeRead, wakeWrite)) {
        closeFd(listener);
        return false;
    }
    // getsockname has filled in the address, so asking for port 0 yields the port the system
    // chose.
    boundPort = ntohs(address.sin_port);
    acceptThread = std::thread(&SimRelay::acceptLoop, this);
    return true;
}

void SimRelay::acceptLoop()
{
    while (!stopping) {
        int fd = acceptUntilWoken(listener, wakeRead);
        if (fd == kAcceptWoken)
            return;
        if (fd >= 0)
            addLink(fd);
    }
}

int SimRelay::connectToServer()
{
    return connectTo("127.0.0.1", serverPort);
}

// Takes over clientSide and closes it if the server cannot be reached. The connection is made
// before the lock is taken, so a slow one does not hold up links() or the waits.
bool SimRelay::addLink(int clientSide)
{
    int serverSide = connectToServer();
    if (serverSide < 0) {
        ::close(clientSide);
        return false;
    }
    std::lock_guard<std::mutex> lock(linksMutex);
    auto link = std::make_unique<SimRelayLink>(clientSide, serverSide, tls);
    if (!link->start())
        return false;
    relays.push_back(std::move(link));
    return true;
}

bool SimRelay::dial(const std::string& host, uint16_t port)
{
    int fd = connectTo(host, port);
    return fd >= 0 && addLink(fd);
}

// The predicate is tested before the deadline, so even a zero timeout checks once. The mutex is
// held only inside links(), which lets new links in between polls.
template <class Predicate>
bool SimRelay::waitUntil(std::chrono::milliseconds timeout, Predicate predicate)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate(links()))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A plain link counts at once, a TLS one after its handshake. Links stay in the list until stop,
// so one that has ended can still count.
bool SimRelay::waitForLinks(int count, std::chrono::milliseconds timeout)
{
    return waitUntil(timeout, [count](const std::vector<LinkInfo>& all) {
        int ready = 0;
        for (const LinkInfo& l : all)
            ready += (!l.tls || l.handshakeDone) ? 1 : 0;
        return ready >= count;
    });
}

bool SimRelay::waitForHandshakeFailure(std::chrono::milliseconds timeout)
{
    return waitUntil(timeout, [](const std::vector<LinkInfo>& all) {
        for (const LinkInfo& l : all)
            if (l.handshakeError != 0)
                return true;
        return false;
    });
}

// True at once when there are no links, so wait for the expected links first.
bool SimRelay::waitForAllEnded(std::chrono::milliseconds timeout)
{
    return waitUntil(timeout, [](const std::vector<LinkInfo>& all) {
        for (const LinkInfo& l : all)
            if (!l.ended)
                return false;
        return true;
    });
}

std::vector<LinkInfo> SimRelay::links()
{
    std::lock_guard<std::mutex> lock(linksMutex);
    std::vector<LinkInfo> out;
    for (auto& link : relays)
        out.push_back(link->info());
    return out;
}

void SimRelay::stop()
{
    // Set before the poke, so that the accept thread finds it on its next round. Joining that
    // thread before the swap below means it can add no link afterwards.
    stopping = true;
    poke(wakeWrite);
    if (acceptThread.joinable())
        acceptThread.join();
    std::vector<std::unique_ptr<SimRelayLink>> ending;
    {
        std::lock_guard<std::mutex> lock(linksMutex);
        ending.swap(relays);
    }
    // Destroys the links with the mutex free, so a caller of links() need not wait for them to
    // end.
    ending.clear();
    closeFd(listener);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

} // namespace simserver
