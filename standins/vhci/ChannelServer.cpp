/*
 * Serves the virtual host controller over two Unix sockets, one for binary request frames and one
 * for text commands, from a single epoll loop. listen opens both and must succeed before run. Each
 * round reads and parses what arrived and calls the controller, whose completions come back
 * through routeCompletion into the output buffer of the connection that asked; flushAll then sends
 * the buffers. Several connections, called lanes, can share one channel, which is numbered by the
 * descriptor of its first lane. Nothing here locks, so completions must arrive on the loop's
 * thread.
 */
#include "ChannelServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vhci {

namespace {
constexpr uint32_t kFrameRequest = 1;
constexpr uint32_t kFrameCancel = 2;
constexpr uint32_t kFrameJoin = 3;
constexpr int kReceiveLane = 1; // the lane index a join names for the reads
constexpr size_t kRequestHeaderSize = 20;
constexpr uint32_t kMaxFrameInput = 64u * 1024u * 1024u;
constexpr size_t kMaxControlLine = 1u << 26;
constexpr uint32_t kCodeWrite = 0x2A0002;
constexpr uint32_t kCodeRead = 0x2A0006;
constexpr int kPollIntervalMs = 200;

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
} // namespace

ChannelServer::ChannelServer(VirtualHostController& controller, std::string devicePath, std::string controlPath,
                             std::string statusPath)
    : controller(controller), commands(controller), devicePath(std::move(devicePath)),
      controlPath(std::move(controlPath)), statusPath(std::move(statusPath))
{
    // The sink captures this, so completions may be delivered only while this server exists.
    controller.setCompletionSink([this](Completion&& done) { routeCompletion(std::move(done)); });
}

void ChannelServer::routeCompletion(Completion&& done)
{
    // done.client is the channel number, which is also its first lane's descriptor and serves when
    // no route is known. A route leads to the lane that sent the request, and is erased because it
    // serves one completion.
    int fd = done.client;
    auto route = routes.find({done.client, done.id});
    if (route != routes.end()) {
        fd = route->second;
        routes.erase(route);
    }
    auto it = clients.find(fd);
    if (it == clients.end())
        return;
    Bytes& out = it->second.out;
    putU32(out, done.id);
    putU32(out, done.status);
    putU32(out, done.information);
    putU32(out, static_cast<uint32_t>(done.data.size()));
    out.insert(out.end(), done.data.begin(), done.data.end());
}

// The first lane with a token opens the channel and later ones with the same token join it:
// descriptors 7 and then 8 give channel 7 with lanes {7, 8}, and channelOpened is called once.
// Token 0 is not recorded, so such a connection gets a channel of its own.
void ChannelServer::joinChannel(int fd, Client& client, uint64_t token)
{
    auto known = channelsByToken.find(token);
    if (known != channelsByToken.end() && lanesOf.count(known->second) > 0) {
        client.channel = known->second;
        lanesOf[client.channel].push_back(fd);
        return;
    }
    client.channel = fd;
    lanesOf[fd] = {fd};
    if (token != 0)
        channelsByToken[token] = fd;
    controller.channelOpened(fd);
}

ChannelServer::~ChannelServer()
{
    for (auto& entry : clients)
        ::close(entry.first);
    if (deviceListener >= 0) {
        ::close(deviceListener);
        ::unlink(devicePath.c_str());
    }
    if (controlListener >= 0) {
        ::close(controlListener);
        ::unlink(controlPath.c_str());
    }
    if (poller >= 0)
        ::close(poller);
}

int ChannelServer::listenOn(const std::string& path, std::string* error)
{
    // Bound and listening under a passing name, then renamed into place: a
    // client that finds the file can connect at once.
    std::string passing = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The longer passing name must fit sun_path with its terminator; with Linux's 108 bytes, path
    // can have 103 characters.
    if (path.empty() || passing.size() >= sizeof address.sun_path) {
        *error = "socket path empty or too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, passing.c_str(), passing.size() + 1);
    ::unlink(passing.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The order matters: access is cut to the owner and listening starts before rename makes the
    // final name visible. The rename also replaces a socket file left at path.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(passing.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 || ::rename(passing.c_str(), path.c_str()) != 0) {
        *error = "cannot serve " + path + ": " + std::strerror(errno);
        // The message is built before this cleanup because close and unlink can change errno.
        if (fd >= 0)
            ::close(fd);
        ::unlink(passing.c_str());
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

bool ChannelServer::listen(std::string* error)
{
    deviceListener = listenOn(devicePath, error);
    if (deviceListener < 0)
        return false;
    controlListener = listenOn(controlPath, error);
    if (controlListener < 0)
        return false;
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    for (int listener : {deviceListener, controlListener}) {
        if (poller < 0 || !setWatch(EPOLL_CTL_ADD, listener, EPOLLIN)) {
            *error = std::string("cannot watch the sockets: ") + std::strerror(errno);
            return false;
        }
    }
    writeStatus();
    return true;
}

void ChannelServer::accept(int listener, bool control)
{
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    Client client;
    client.control = control;
    if (!setWatch(EPOLL_CTL_ADD, fd, EPOLLIN)) {
        ::close(fd);
        return;
    }
    client.watched = EPOLLIN;
    clients[fd] = std::move(client);
}

bool ChannelServer::setWatch(int operation, int fd, uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(poller, operation, fd, &event) == 0;
}

void ChannelServer::watch(int fd, Client& client)
{
    // EPOLLOUT is asked for only while output is pending, since a writable socket would otherwise
    // end every poll at once. A closing client drops EPOLLIN for the same reason: its end of
    // stream stays readable.
    uint32_t wanted = (client.closing ? 0u : static_cast<uint32_t>(EPOLLIN)) |
        (client.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    if (wanted != client.watched && setWatch(EPOLL_CTL_MOD, fd, wanted))
        client.watched = wanted;
}

void ChannelServer::dispatch(int fd, uint32_t events)
{
    if (fd == deviceListener || fd == controlListener) {
        accept(fd, fd == controlListener);
        return;
    }
    auto it = clients.find(fd);
    if (it == clients.end() || !(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        return; // closed with another lane, or only writable: flushAll sends
    Client& client = it->second;
    // Parsing comes before closing is set, so complete frames or lines that arrived just before
    // the peer's end are still handled.
    bool alive = readFrom(fd, client);
    if (client.control)
        parseControlLines(client);
    else
        parseChannelFrames(fd, client);
    if (!alive)
        client.closing = true; // what is left to send still goes out
}

bool ChannelServer::readFrom(int fd, Client& client)
{
    // One receive per readiness unless it filled the buffer: what is left
    // makes the next poll return at once, and an idle socket costs no
    // second call that only says "nothing more".
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            client.in.insert(client.in.end(), buffer, buffer + got);
            if (static_cast<size_t>(got) < sizeof buffer)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Handles complete frames in order, up to a bad one, and keeps a partial one for the next read.
// The consumed bytes, counted in at, are erased only after the loop, so the header and input
// pointers stay valid meanwhile.
void ChannelServer::parseChannelFrames(int fd, Client& client)
{
    size_t at = 0;
    while (client.in.size() - at >= kRequestHeaderSize) {
        const uint8_t* header = client.in.data() + at;
        uint32_t kind = getU32(header);
        uint32_t id = getU32(header + 4);
        uint32_t code = getU32(header + 8);
        uint32_t inputLength = getU32(header + 12);
        uint32_t capacity = getU32(header + 16);
        bool join = kind == kFrameJoin;
        // A join is refused when it carries input or when the connection already has a channel, so
        // it can only be the first frame. The length limit is tested before the code waits for
        // that much data.
        if ((kind != kFrameRequest && kind != kFrameCancel && !join) || inputLength > kMaxFrameInput ||
            (join && (inputLength != 0 || client.channel >= 0))) {
            client.closing = true;
            break;
        }
        // With inputLength 100 the frame needs 120 bytes; if 80 are there, at stays put and the
        // frame is parsed again after the next read.
        if (client.in.size() - at - kRequestHeaderSize < inputLength)
            break;
        const uint8_t* input = header + kRequestHeaderSize;
        at += kRequestHeaderSize + inputLength;
        // The first frame settles the channel. A join builds its 64-bit token from code (high
        // half) and id (low half), so code 1 and id 2 give 0x100000002, and its capacity field
        // names the lane. Any other first frame gets a separate channel and lane 0.
        if (client.channel < 0) {
            joinChannel(fd, client, join ? (static_cast<uint64_t>(code) << 32 | id) : 0);
            client.lane = join ? static_cast<int>(capacity) : 0;
        }
        int channel = client.channel;
        if (join) {
            // The client's open returns on this answer, so that whatever it
            // does next finds its channel already the driver's current one.
            putU32(client.out, 0);
            putU32(client.out, 0);
            putU32(client.out, 0);
            putU32(client.out, 0);
            continue;
        }
        // The route is stored before the controller is called, so a completion delivered during
        // the call finds its lane. A cancel stores none, so a completion of the cancelled request
        // still goes to the lane that sent the request.
        if (kind == kFrameRequest)
            routes[{channel, id}] = fd;
        if (kind == kFrameCancel)
            controller.cancelRequest(channel, id);
        else if (code == kCodeWrite)
            controller.writeRequest(channel, id, Bytes(input, input + inputLength));
        else if (code == kCodeRead)
            controller.readRequest(channel, id, capacity);
        else
            controller.otherRequest(channel, id, code);
    }
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<long>(at));
}

void ChannelServer::parseControlLines(Client& client)
{
    for (;;) {
        if (client.waiting)
            return; // one command at a time: the next waits for this reply
        auto end = std::find(client.in.begin(), client.in.end(), '\n');
        if (end == client.in.end()) {
            // The limit applies to a line whose end has not come yet, so a client that sends no
            // newline cannot make the buffer grow without end.
            if (client.in.size() > kMaxControlLine)
                client.closing = true;
            return;
        }
        std::string line(client.in.begin(), end);
        client.in.erase(client.in.begin(), end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        CommandReply reply = commands.execute(line);
        if (reply.waits) {
            client.waiting = true;
            client.waitTarget = reply.target;
            client.waitDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.timeoutMs);
            answerWaits();
            continue;
        }
        client.out.insert(client.out.end(), reply.text.begin(), reply.text.end());
        if (reply.quit)
            quitRequested = true;
    }
}

void ChannelServer::answerWaits()
{
    auto now = std::chrono::steady_clock::now();
    for (auto& entry : clients) {
        Client& client = entry.second;
        if (!client.waiting)
            continue;
        uint64_t finished = controller.finishedTransfers();
        std::string text;
        // The target is tested before the deadline, so transfers that finish late but before this
        // check still get OK.
        if (finished >= client.waitTarget)
            text = "OK " + std::to_string(finished) + "\n";
        else if (now >= client.waitDeadline)
            text = "TIMEOUT " + std::to_string(finished) + "\n";
        else
            continue;
        client.waiting = false;
        client.out.insert(client.out.end(), text.begin(), text.end());
    }
}

// outOffset remembers a partial send: with 60 of 100 bytes taken, the rest waits for EPOLLOUT and
// the result is true. out is cleared only when all is sent, so out.empty() means nothing is
// pending. False means the connection can no longer be used.
bool ChannelServer::flush(int fd, Client& client)
{
    while (client.outOffset < client.out.size()) {
        ssize_t sent =
            ::send(fd, client.out.data() + client.outOffset, client.out.size() - client.outOffset, MSG_NOSIGNAL);
        if (sent > 0) {
            client.outOffset += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    client.out.clear();
    client.outOffset = 0;
    return true;
}

void ChannelServer::flushAll()
{
    // Receive lanes first: a read's completion is what the client waits for
    // to go on; the completions of its writes only close its books.
    std::vector<int> order;
    // Descriptors are collected first because closeClient erases from clients, possibly several
    // lanes at once, which would break a loop over the map.
    for (const auto& entry : clients)
        if (entry.second.lane == kReceiveLane)
            order.push_back(entry.first);
    for (const auto& entry : clients)
        if (entry.second.lane != kReceiveLane)
            order.push_back(entry.first);
    for (int fd : order) {
        auto found = clients.find(fd);
        if (found == clients.end())
            continue; // closed with another lane of its channel
        Client& client = found->second;
        if (!flush(fd, client) || (client.closing && client.out.empty()))
            closeClient(fd);
    }
}

void ChannelServer::closeClient(int fd)
{
    auto it = clients.find(fd);
    if (it == clients.end())
        return;
    int channel = it->second.channel;
    auto lanes = lanesOf.find(channel);
    if (it->second.control || lanes == lanesOf.end()) {
        clients.erase(it);
        ::close(fd);
        return;
    }
    // One lane gone is the whole channel gone, as a closed handle would be.
    for (int lane : lanes->second) {
        clients.erase(lane);
        ::close(lane);
    }
    lanesOf.erase(lanes);
    // The kernel reuses descriptor numbers, so a token or route left behind could tie a later
    // connection to this dead channel. In the routes, pair order puts the channel's requests
    // between id 0 and UINT32_MAX, so one range covers them.
    for (auto token = channelsByToken.begin(); token != channelsByToken.end();)
        token = token->second == channel ? channelsByToken.erase(token) : std::next(token);
    routes.erase(routes.lower_bound({channel, 0}), routes.upper_bound({channel, UINT32_MAX}));
    // Called last, when the lanes and routes are gone, so a completion given for this channel
    // during the call is dropped.
    controller.channelClosed(channel);
}

// Written under a passing name and renamed, so a reader finds the old report or the whole new one,
// and a failed write leaves the old. fclose is tested too, as buffered data may fail only there.
void ChannelServer::writeStatus()
{
    std::string temporary = statusPath + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return;
    std::string text = controller.statusReport();
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) == 0 && written)
        std::rename(temporary.c_str(), statusPath.c_str());
}

// lstat does not follow links, so a link or plain file put in the socket's place counts as gone
// too.
bool ChannelServer::deviceFileGone() const
{
    struct stat info { };
    return ::lstat(devicePath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode);
}

// Returns 0 after a stop request, a quit command or the loss of the device file, and 1 if polling
// fails. A signal gives EINTR and a count of -1, so that round dispatches nothing and the stop
// flag is tested again. flushAll runs before that test, which gives the reply to quit its chance
// to go out.
int ChannelServer::run(const volatile std::sig_atomic_t& stopRequested)
{
    auto nextCheck = std::chrono::steady_clock::now();
    epoll_event ready[32];
    while (!stopRequested && !quitRequested) {
        for (auto& entry : clients)
            watch(entry.first, entry.second);
        int count = ::epoll_wait(poller, ready, static_cast<int>(std::size(ready)), kPollIntervalMs);
        if (count < 0 && errno != EINTR)
            return 1;
        for (int i = 0; i < count; ++i)
            dispatch(ready[i].data.fd, ready[i].events);
        // The status goes out before the answers: a client that has its
        // answer (a logout's, say) and looks finds the state it implies.
        if (controller.takeStatusChange())
            writeStatus();
        answerWaits();
        flushAll();
        auto now = std::chrono::steady_clock::now();
        if (now >= nextCheck) {
            nextCheck = now + std::chrono::milliseconds(kPollIntervalMs);
            if (deviceFileGone())
                return 0;
        }
    }
    return 0;
}

} // namespace vhci
