/*
 * Accepts clients and gives each a session with its own blocking reader thread. Received bytes go
 * from readLoop to onBytes, which either echoes them or records them and feeds the session's
 * parser; each complete frame goes on to onFrame, which records the message and sends back what
 * the handler for its type returns. Waiting calls sleep on recordsChanged, notified when a record
 * is added, a client is accepted or a peer closes. sessionsMutex guards the session list,
 * handlersMutex the scripting, recordsMutex the records, and each session's writeMutex its
 * descriptor and outgoing bytes.
 */
#include "SimServer.h"

#include "SimSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simserver {

namespace {

// An abrupt close may replace a graceful one, never the reverse; requestClose keeps this rule.
enum CloseMode { CloseNone = 0, CloseGraceful = 1, CloseAbrupt = 2 };

} // namespace

// One accepted connection. While the reader runs it alone closes fd, so its receive needs no lock;
// other threads take writeMutex and check fd before using it.
class SimServer::Session {
public:
    Session(SimServer& server, int fd, int id) : id(id), fd(fd), server(server) { }
    ~Session()
    {
        // Ends the reader's blocking receive; without it the join below would wait for the peer.
        requestClose(CloseAbrupt);
        // The last reference may go on the reader thread itself (a handler that
        // held the session while the server stopped): it cannot join itself.
        if (reader.joinable()) {
            if (reader.get_id() == std::this_thread::get_id())
                reader.detach();
            else
                reader.join();
        }
        std::lock_guard<std::mutex> lock(writeMutex);
        closeFd(fd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool startReading()
    {
        reader = std::thread(&Session::readLoop, this);
        return true;
    }

    // A graceful request counts only as the first one. If closeMode is already CloseAbrupt (2),
    // the exchange that expects CloseNone (0) fails and the call returns without effect.
    void requestClose(int mode)
    {
        int expected = CloseNone;
        if (mode == CloseAbrupt) {
            // Ends the reader's blocking receive (it returns 0) without
            // sending anything: the reset goes out when the reader closes.
            closeMode = CloseAbrupt;
            // The reader closes fd under this lock, so the number cannot be closed, and reused for
            // another socket, between the test and the shutdown.
            std::lock_guard<std::mutex> lock(writeMutex);
            if (fd >= 0)
                ::shutdown(fd, SHUT_RD);
            return;
        }
        if (!closeMode.compare_exchange_strong(expected, mode))
            return;
        // FIN now; the reader keeps draining until the peer closes as well, so
        // unread data never turns the close into a reset.
        std::lock_guard<std::mutex> lock(writeMutex);
        if (fd >= 0)
            ::shutdown(fd, SHUT_WR);
    }

    // The kernel marks the receive side shut the moment the peer's FIN
    // arrives; the reader learns it only when it is next scheduled, which on
    // a loaded machine can be long after.
    bool finArrived()
    {
        // The reader closes fd after it has seen the end, so the flag must answer once there is
        // nothing left to poll.
        if (peerClosed)
            return true;
        std::lock_guard<std::mutex> lock(writeMutex);
        // After an abrupt close this end has shut the receive side itself, which poll would report
        // just like the peer's FIN.
        if (fd < 0 || closeMode == CloseAbrupt)
            return false;
        pollfd probe{fd, POLLRDHUP, 0};
        return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    const int id;
    std::mutex writeMutex;
    int fd; // guarded by writeMutex once the reader runs
    FrameParser parser;
    std::atomic<bool> peerClosed{false};

private:
    void readLoop()
    {
        std::vector<uint8_t> buffer(256 * 1024);
        // One blocking receive per message on the way: a poll before it
        // would add a system call to every round trip.
        while (closeMode != CloseAbrupt) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Tested before n: the shutdown in requestClose makes the receive return 0, and this
            // end's own reset must not be recorded as the peer's close.
            if (closeMode == CloseAbrupt)
                break;
            // A receive error other than an interruption counts as the peer's close too.
            if (n <= 0) {
                server.onPeerClosed(*this);
                break;
            }
            server.onBytes(*this, buffer.data(), static_cast<size_t>(n));
            if (closeMode == CloseAbrupt)
                break;
        }
        std::lock_guard<std::mutex> lock(writeMutex);
        // Zero linger turns the close below into a reset. After a graceful close or the peer's own
        // end, the socket closes normally.
        if (fd >= 0 && closeMode == CloseAbrupt) {
            linger off{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        }
        closeFd(fd);
    }

    SimServer& server;
    std::thread reader;
    std::atomic<int> closeMode{CloseNone};
};

// 256 slots give every uint8_t type its own entry, so setHandler needs no range check.
SimServer::SimServer() : handlers(256) { }

SimServer::~SimServer()
{
    stop();
}

// bindAddress must be a numeric IPv4 or IPv6 address: a host name fails both conversions and gives
// false, as does a server that is already listening.
bool SimServer::start(uint16_t port, const std::string& bindAddress)
{
    if (listener >= 0)
        return false;
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, bindAddress.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        length = sizeof *in4;
    } else if (::inet_pton(AF_INET6, bindAddress.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        return false;
    }
    listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname writes the bound address back, so with port 0 the port the kernel picked ends up
    // in boundPort.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !makePipe(wakeRead, wakeWrite)) {
        closeFd(listener);
        closeFd(wakeRead);
        closeFd(wakeWrite);
        return false;
    }
    boundPort = ntohs(address.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
    // Cleared before the thread starts: after an earlier stop it is still true, and acceptLoop
    // would end at once.
    stopping = false;
    acceptThread = std::thread(&SimServer::acceptLoop, this);
    return true;
}

void SimServer::stop()
{
    stopping = true;
    poke(wakeWrite);
    // Joined first, so that no new session enters the list after it has been emptied.
    if (acceptThread.joinable())
        acceptThread.join();
    // Sessions are taken out under the lock but destroyed outside it. Destroying one joins its
    // reader, and a handler running there may need sessionsMutex in current(); holding it would
    // deadlock.
    std::vector<std::shared_ptr<Session>> closing;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        closing.swap(sessions);
    }
    closing.clear(); // each session resets its socket and joins its reader
    closeFd(listener);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

void SimServer::acceptLoop()
{
    int nextId = 1;
    while (!stopping) {
        int fd = acceptUntilWoken(listener, wakeRead);
        if (fd == kAcceptWoken)
            break;
        if (fd < 0)
            continue;
        auto session = std::make_shared<Session>(*this, fd, nextId++);
        {
            // Listed before reading starts, so that a handler run by the very first bytes finds
            // this session through current().
            std::lock_guard<std::mutex> lock(sessionsMutex);
            sessions.push_back(session);
        }
        if (!session->startReading()) {
            session->requestClose(CloseAbrupt);
            continue;
        }
        // Counted only now, so a caller woken from waitForSessions finds the session in the list.
        std::lock_guard<std::mutex> lock(recordsMutex);
        ++accepted;
        recordsChanged.notify_all();
    }
}

// The shared pointer keeps the session alive after the lock is released. Ended sessions stay
// listed until stop, so questions about a closed peer can still be answered.
std::shared_ptr<SimServer::Session> SimServer::current()
{
    std::lock_guard<std::mutex> lock(sessionsMutex);
    return sessions.empty() ? nullptr : sessions.back();
}

void SimServer::onPeerClosed(Session& session)
{
    session.peerClosed = true;
    // The lock makes sure the wake-up is not missed: a waiter that has just found peerClosed false
    // holds this mutex until it sleeps.
    std::lock_guard<std::mutex> lock(recordsMutex);
    recordsChanged.notify_all();
}

void SimServer::onBytes(Session& session, const uint8_t* data, size_t size)
{
    // Read for each received chunk, so a switch takes effect with the next one.
    if (echo) {
        write(session, std::vector<uint8_t>(data, data + size), SendOptions());
        return;
    }
    // Kept before parsing, so the bytes of a frame that cannot be decoded are on record as well.
    if (keepRaw) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        raw.insert(raw.end(), data, data + size);
        recordsChanged.notify_all();
    }
    // The parser belongs to the session, so streams of different clients do not mix. One receive
    // may complete no frame, one or several.
    session.parser.feed(data, size);
    Frame frame;
    while (session.parser.next(frame))
        onFrame(session, frame);
    if (session.parser.failed()) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        // A repeat of the last fault is dropped, so a stream that stays broken does not add an
        // entry with each receive.
        if (faults.empty() || faults.back() != session.parser.error())
            faults.push_back(session.parser.error());
        recordsChanged.notify_all();
    }
}

void SimServer::onFrame(Session& session, Frame& frame)
{
    Received record;
    record.session = session.id;
    record.compressedSize = frame.compressedSize;
    record.uncompressedSize = frame.uncompressedSize;
    record.bytes.swap(frame.message);
    record.wellFormed = SimMessage::decode(record.bytes.data(), record.bytes.size(), record.message);
    // Copied here because record is moved into messages below, while the handler still needs the
    // request.
    SimMessage request = record.message;
    bool wellFormed = record.wellFormed;
    if (keepMessages) {
        // Recorded before the handler runs, so a waiting test can see the request before the reply
        // goes out. taken grows in step, one flag for each message.
        std::lock_guard<std::mutex> lock(recordsMutex);
        messages.push_back(std::move(record));
        taken.push_back(false);
        recordsChanged.notify_all();
    }
    // A malformed message stays on record but reaches no handler, as its type cannot be relied on.
    if (!wellFormed)
        return;
    Handler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // setHandler or send, which lock the same mutex.
        std::lock_guard<std::mutex> lock(handlersMutex);
        handler = handlers[request.type];
    }
    if (handler)
        reply(session, handler(request));
}

SendOptions SimServer::defaultOptions()
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    SendOptions options;
    options.compression = compression;
    return options;
}

// Sends one frame for each message, in order; an empty list sends nothing.
void SimServer::reply(Session& session, const std::vector<SimMessage>& replies)
{
    // This call locks handlersMutex itself, so it must stay outside the block below: the mutex is
    // not recursive.
    SendOptions options = defaultOptions();
    uint32_t limit;
    {
        std::lock_guard<std::mutex> lock(handlersMutex);
        limit = compressionLimit;
    }
    for (const SimMessage& m : replies)
        write(session, FrameCodec::build(m.encode(), options.compression, limit), options);
}

// writeMutex is held for the whole buffer, pauses included, so a handler's reply and a frame sent
// from a test thread never interleave. False when the reader has already closed fd or a send
// fails.
bool SimServer::write(Session& session, const std::vector<uint8_t>& bytes, const SendOptions& options)
{
    std::lock_guard<std::mutex> lock(session.writeMutex);
    if (session.fd < 0)
        return false;
    if (options.segmentSize == 0)
        return sendAll(session.fd, bytes.data(), bytes.size());
    // With 10 bytes and a segmentSize of 4 the chunks are 4, 4 and 2. The pause follows the first
    // two only, since 8 + 2 reaches the end.
    for (size_t offset = 0; offset < bytes.size(); offset += options.segmentSize) {
        size_t chunk = std::min(options.segmentSize, bytes.size() - offset);
        if (!sendAll(session.fd, bytes.data() + offset, chunk))
            return false;
        if (options.segmentDelay.count() > 0 && offset + chunk < bytes.size())
            std::this_thread::sleep_for(options.segmentDelay);
    }
    return true;
}

void SimServer::setHandler(uint8_t type, Handler handler)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    handlers[type] = std::move(handler);
}

// Stores an empty function, which onFrame tests for and skips.
void SimServer::clearHandler(uint8_t type)
{
    setHandler(type, Handler());
}

void SimServer::setCompression(Compression mode, uint32_t limit)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    compression = mode;
    compressionLimit = limit;
}

void SimServer::setEcho(bool on)
{
    echo = on;
}

// While off, waitForRawBytes sees no growth, as it counts the kept bytes only.
void SimServer::setKeepRawBytes(bool on)
{
    keepRaw = on;
}

// While off, waitForMessage and waitForCount find nothing new.
void SimServer::setKeepMessages(bool on)
{
    keepMessages = on;
}

bool SimServer::waitForClient(std::chrono::milliseconds timeout)
{
    return waitForSessions(1, timeout);
}

// Counts every client accepted so far, closed ones included, and returns at once when there are
// already enough.
bool SimServer::waitForSessions(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] { return accepted >= count; });
}

int SimServer::sessionCount()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return accepted;
}

bool SimServer::peerClosed()
{
    auto session = current();
    return session && session->peerClosed;
}

// Can be true before peerClosed is, since it asks the kernel and does not depend on the reader
// having run.
bool SimServer::peerFinArrived()
{
    auto session = current();
    return session && session->finArrived();
}

bool SimServer::waitForPeerClose(std::chrono::milliseconds timeout)
{
    // Chosen once, before the wait: a client that connects meanwhile does not change which session
    // is waited for.
    auto session = current();
    if (!session)
        return false;
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] { return session->peerClosed.load(); });
}

// The session is looked up inside the predicate, so it may be one not accepted yet; acceptLoop's
// notification triggers another look. Index 0 is the session with id 1, and a negative index just
// runs into the timeout.
bool SimServer::waitForSessionClose(int index, std::chrono::milliseconds timeout)
{
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] {
        if (!session) {
            // Taken while recordsMutex is held. acceptLoop releases sessionsMutex before it takes
            // recordsMutex, so the two cannot deadlock; keep that order in new code.
            std::lock_guard<std::mutex> sessionsLock(sessionsMutex);
            if (index >= 0 && static_cast<size_t>(index) < sessions.size())
                session = sessions[static_cast<size_t>(index)];
        }
        return session && session->peerClosed.load();
    });
}

bool SimServer::send(const SimMessage& message)
{
    return send(message, defaultOptions());
}

bool SimServer::send(const SimMessage& message, const SendOptions& options)
{
    uint32_t limit;
    {
        std::lock_guard<std::mutex> lock(handlersMutex);
        limit = compressionLimit;
    }
    return sendRaw(FrameCodec::build(message.encode(), options.compression, limit), options);
}

// Sends the bytes exactly as given, which is how corrupt frames are scripted. Only the segment
// fields of the options matter here; compression is not applied.
bool SimServer::sendRaw(const std::vector<uint8_t>& bytes, const SendOptions& options)
{
    auto session = current();
    return session && write(*session, bytes, options);
}

void SimServer::closeGracefully()
{
    if (auto session = current())
        session->requestClose(CloseGraceful);
}

void SimServer::closeAbruptly()
{
    if (auto session = current())
        session->requestClose(CloseAbrupt);
}

// Returns a copy, which later traffic and clearRecords leave untouched.
std::vector<Received> SimServer::received()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return messages;
}

size_t SimServer::receivedCount()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return messages.size();
}

std::vector<uint8_t> SimServer::rawReceived()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return raw;
}

// Gives the size without copying the bytes, which suits repeated checks in long runs.
size_t SimServer::rawReceivedSize()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return raw.size();
}

bool SimServer::waitForMessage(uint8_t type, std::chrono::milliseconds timeout, Received* out)
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    size_t found = 0;
    // Runs with recordsMutex held, and the lock is still held when the wait returns, so found
    // stays valid below. If types 10, 25, 10 were recorded, a first call for 10 takes index 0 and
    // a second one index 2.
    auto match = [&] {
        for (size_t i = 0; i < messages.size(); ++i) {
            if (!taken[i] && messages[i].wellFormed && messages[i].message.type == type) {
                found = i;
                return true;
            }
        }
        return false;
    };
    if (!recordsChanged.wait_for(lock, timeout, match))
        return false;
    // Only marks the message: it remains in messages, so received() and the counts still include
    // it.
    taken[found] = true;
    if (out)
        *out = messages[found];
    return true;
}

// Counts all kept messages since the last clearRecords, malformed and taken ones included.
bool SimServer::waitForCount(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] { return messages.size() >= count; });
}

bool SimServer::waitForRawBytes(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] { return raw.size() >= count; });
}

std::vector<std::string> SimServer::errors()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return faults;
}

// messages and taken must be cleared together, as taken[i] belongs to messages[i]. The accepted
// count stays, so sessionCount and waitForSessions are not affected.
void SimServer::clearRecords()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    messages.clear();
    taken.clear();
    raw.clear();
    faults.clear();
}

} // namespace simserver
