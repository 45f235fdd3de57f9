/*
 * Serves the pipe with one accept thread and one thread per connection. start builds the access
 * rule, opens the listener and starts the accept thread, which waits for a free place, checks the
 * uid's share and starts a handler. The handler checks the peer against the rule, then reads
 * requests and writes replies until the connection or the server ends. The handler list is shared
 * under handlersMutex, and handlersChanged reports finished handlers as well as a stop. After stop
 * the server cannot be started again.
 */
#include "pipe/WindowsIPCServer.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {
// The pause after a shortage doubles up to the limit: 10, 20, 40, 80, 160, 320, 640, then 1000 ms.
constexpr int kFirstBackOffMs = 10;
constexpr int kLongestBackOffMs = 1000;
// How long stop lets handlers finish the reply they are writing.
constexpr std::chrono::milliseconds kStopGrace{250};

wxString systemError(int code)
{
    return wxString::Format("error %d (%s)", code, std::strerror(code));
}

wxString messageText(const std::string& bytes)
{
    // Up to the first NUL, as the request was read.
    return wxString::FromUTF8(bytes.c_str(), ::strnlen(bytes.c_str(), bytes.size()));
}

wxString tooLongReply(const char* what, uint64_t length, uint32_t limit)
{
    return wxString::Format("ERROR: IPC %s of %llu bytes is longer than the limit of %u bytes", what,
                            static_cast<unsigned long long>(length), limit);
}
} // namespace

WindowsIPCServer::WindowsIPCServer(Application* application, bool runningAsService, const wxString& pipeName)
    : IPCServer(application, runningAsService), pipeName(pipeName)
{ }

WindowsIPCServer::~WindowsIPCServer()
{
    // The threads work on this object, so they have to be joined before its members go; destroying
    // a joinable std::thread would also end the program.
    stop();
}

// Fills the rule for connecting. Outside service mode it names the owner and leaves the rest at
// the defaults. In service mode the configured group is added: an empty name means no group, an
// absent default group is passed over, and another name that is not found fails the start with the
// reason in failure.
bool WindowsIPCServer::buildRule(platform::PipeAccessRule& built)
{
    built = {};
    built.owner = ::geteuid();
    if (!runningAsService)
        return true;
    // Every local user reaches the service; the group is the one whose
    // members may also change it.
    built.everyone = true;
    built.admitRoot = true;
    wxString groupName = application() ? application()->read(cfg::PipeAdminGroup) : wxString(cfg::PipeAdminGroup.def);
    groupName.Trim(true).Trim(false);
    if (groupName.empty())
        return true;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(groupName.utf8_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        built.hasGroup = true;
        built.group = found->gr_gid;
        return true;
    }
    if (groupName == cfg::PipeAdminGroup.def)
        return true; // the default group is used only where it exists
    failure = wxString::Format("Create pipe failed, the administrators' group \"%s\" does not exist", groupName);
    return false;
}

bool WindowsIPCServer::start()
{
    if (started)
        return true;
    failure.clear();
    if (stopping()) {
        failure = "Create pipe failed, the server has been stopped";
        wxLogError("%s", failure);
        return false;
    }
    socketPath = platform::pipeSocketPath(pipeName.utf8_string());
    if (!buildRule(rule)) {
        wxLogError("%s", failure);
        return false;
    }
    std::string reason;
    int code = 0;
    if (!listener.open(socketPath, rule, reason, code)) {
        failure = wxString::Format("Create pipe failed, error %d (%s)", code, wxString::FromUTF8(reason.c_str()));
        wxLogError("%s", failure);
        return false;
    }
    acceptThread = std::thread(&WindowsIPCServer::connectionThreadRoutine, this);
    started = true;
    return true;
}

void WindowsIPCServer::stop()
{
    IPCServer::stop();
    listener.wake();
    {
        // Taking the mutex before the notify closes the gap between the accept thread's test of
        // stopping() in makeRoomForHandler and its wait. A notify in that gap could be lost, and
        // the join below would hang.
        std::lock_guard<std::mutex> lock(handlersMutex);
        handlersChanged.notify_all();
    }
    if (acceptThread.joinable())
        acceptThread.join();
    // With the accept thread gone, no new handler can be added while the list is emptied.
    endHandlers();
    listener.close();
    started = false;
}

void WindowsIPCServer::connectionThreadRoutine()
{
    int backOffMs = kFirstBackOffMs;
    while (!stopping()) {
        platform::PipeAcceptResult accepted = listener.accept();
        switch (accepted.status) {
        case platform::PipeAccept::Woken:
            return;
        case platform::PipeAccept::Accepted:
            backOffMs = kFirstBackOffMs;
            // This can block until a handler ends. On false the server is stopping and no handler
            // has taken the socket over, so it is closed here.
            if (!makeRoomForHandler()) {
                platform::closeSocket(accepted.socket);
                return;
            }
            takeConnection(accepted.socket);
            break;
        case platform::PipeAccept::Transient:
            // A shortage passes; the pipe stays open and tries again.
            if (backOffMs == kFirstBackOffMs)
                wxLogInfo("IPC ConnectNamedPipe, %s", systemError(accepted.error));
            if (listener.sleepUnlessWoken(backOffMs))
                return;
            backOffMs = std::min(backOffMs * 2, kLongestBackOffMs);
            break;
        case platform::PipeAccept::Failed:
            if (!stopping())
                wxLogInfo("IPC ConnectNamedPipe, %s", systemError(accepted.error));
            return;
        }
    }
}

// Moves finished handlers out of the list under the lock and waits while the list is still full.
// The threads are joined after the lock is released; finished is set at the end of a handler's
// routine under the same mutex, so these joins are short.
bool WindowsIPCServer::makeRoomForHandler()
{
    std::list<std::unique_ptr<Handler>> ended;
    {
        std::unique_lock<std::mutex> lock(handlersMutex);
        for (;;) {
            for (auto it = handlers.begin(); it != handlers.end();) {
                if ((*it)->finished) {
                    ended.push_back(std::move(*it));
                    it = handlers.erase(it);
                } else {
                    ++it;
                }
            }
            if (stopping() || handlers.size() < kMaxClients)
                break;
            handlersChanged.wait(lock);
        }
    }
    for (auto& handler : ended)
        handler->thread.join();
    return !stopping();
}

// Needs handlersMutex held. Other uids must be under their own share and leave the root reserve
// free; uid 0 needs just one of the two. With sample limits of 10 places, 2 in reserve and a share
// of 4, and 8 handlers running, uid 1000 with 1 is refused, root with 3 is let in and root with 4
// is refused.
bool WindowsIPCServer::withinShareLocked(uid_t uid)
{
    size_t open = 0;
    size_t ofUid = 0;
    for (const auto& handler : handlers) {
        if (handler->finished)
            continue;
        ++open;
        ofUid += handler->uid == uid ? 1 : 0;
    }
    if (uid == 0)
        return ofUid < kMaxClientsPerUid || open < kMaxClients - kRootReserve;
    return ofUid < kMaxClientsPerUid && open < kMaxClients - kRootReserve;
}

void WindowsIPCServer::takeConnection(int socket)
{
    platform::PeerIdentity peer;
    if (!platform::peerIdentity(socket, peer)) {
        wxLogError("IPC connection refused: its peer credentials cannot be read, %s", systemError(errno));
        platform::closeSocket(socket);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handlersMutex);
        if (!withinShareLocked(peer.uid)) {
            // One warning covers a run of refusals: uid 1000 refused three times logs once, and
            // logs again after it got in or another uid was refused.
            if (lastRefusedUid != peer.uid)
                wxLogWarning("IPC connections of uid %u refused: it holds its share of the pipe's %zu places",
                             static_cast<unsigned>(peer.uid), kMaxClients);
            lastRefusedUid = peer.uid;
            platform::closeSocket(socket);
            return;
        }
        if (lastRefusedUid == peer.uid)
            lastRefusedUid.reset();
    }
    startHandler(socket, peer);
}

void WindowsIPCServer::startHandler(int socket, const platform::PeerIdentity& peer)
{
    auto handler = std::make_unique<Handler>();
    handler->socket = socket;
    handler->uid = peer.uid;
    Handler* raw = handler.get();
    // The lock covers both the list entry and the thread's start, so a handler that ends at once
    // cannot mark itself finished before raw->thread is set.
    std::lock_guard<std::mutex> lock(handlersMutex);
    handlers.push_back(std::move(handler));
    raw->thread = std::thread(&WindowsIPCServer::pipeHandlerThreadRoutine, this, socket, peer);
}

void WindowsIPCServer::endHandlers()
{
    std::list<std::unique_ptr<Handler>> all;
    {
        std::unique_lock<std::mutex> lock(handlersMutex);
        // Ending the read side wakes a handler blocked in its read, and one
        // whose request is still queued reads it and answers it with the
        // stopping reply. A handler stuck writing to a client that does not
        // read is cut off after a short grace. Each socket is closed by its
        // own thread.
        shutdownHandlers(SHUT_RD);
        handlersChanged.wait_for(lock, kStopGrace, [this] { return allHandlersFinished(); });
        shutdownHandlers(SHUT_RDWR);
        all.swap(handlers);
    }
    // Joined without the lock, which a handler needs to finish. One that ends after the swap finds
    // no entry of its own but still closes its socket.
    for (auto& handler : all)
        if (handler->thread.joinable())
            handler->thread.join();
}

void WindowsIPCServer::shutdownHandlers(int how)
{
    // Needs handlersMutex held. A finished handler's descriptor is closed, and its number may
    // already belong to another connection.
    for (auto& handler : handlers)
        if (!handler->finished)
            ::shutdown(handler->socket, how);
}

bool WindowsIPCServer::allHandlersFinished() const
{
    // An empty list counts as finished, so a stop without clients skips the grace.
    return std::all_of(handlers.begin(), handlers.end(), [](const auto& handler) { return handler->finished; });
}

bool WindowsIPCServer::admitted(const platform::PeerIdentity& peer, PipePeer& sender)
{
    sender.uid = static_cast<uint32_t>(peer.uid);
    // The same rule with everyone switched off: on a service, a peer that is neither root, the
    // owner nor in the group can connect and still gets mayChangeState false.
    platform::PipeAccessRule privileged = rule;
    privileged.owner = ::geteuid();
    privileged.admitRoot = true;
    privileged.everyone = false;
    sender.mayChangeState = platform::ruleAdmits(privileged, peer);
    if (platform::ruleAdmits(rule, peer))
        return true;
    wxLogWarning("IPC connection refused: process %d of uid %u is not allowed on this pipe", static_cast<int>(peer.pid),
                 static_cast<unsigned>(peer.uid));
    return false;
}

void WindowsIPCServer::pipeHandlerThreadRoutine(int socket, platform::PeerIdentity peer)
{
    PipePeer sender;
    if (!stopping() && admitted(peer, sender))
        serveRequests(socket, sender);
    ::shutdown(socket, SHUT_RDWR);
    {
        // Marking and closing happen under one lock, the mark first. Otherwise shutdownHandlers
        // could act on a number that the system has already given to a new connection.
        std::lock_guard<std::mutex> lock(handlersMutex);
        for (auto& handler : handlers)
            if (handler->socket == socket && !handler->finished) {
                handler->finished = true;
                handler->socket = -1;
            }
        platform::closeSocket(socket);
        handlersChanged.notify_all();
    }
}

void WindowsIPCServer::serveRequests(int socket, const PipePeer& sender)
{
    std::string bytes;
    std::string out;
    while (!stopping()) {
        platform::PipeReadResult read =
            platform::readPipeMessage(socket, bytes, platform::kPipeRequestLimit, kRequestDeadlineMs);
        if (read.status == platform::PipeIo::Closed)
            return;
        if (read.status == platform::PipeIo::Failed && read.error == ETIMEDOUT) {
            wxLogMessage("IPC connection closed: no whole request came within %d ms", kRequestDeadlineMs);
            return;
        }
        if (read.status == platform::PipeIo::Failed) {
            wxLogInfo("IPC ReadFile failed, %s", systemError(read.error));
            return;
        }
        if (read.status == platform::PipeIo::TooLong) {
            // The body is never read in; the stream cannot go on past it.
            wxString refusal = tooLongReply("request", read.length, platform::kPipeRequestLimit);
            wxLogWarning("%s", refusal);
            platform::writePipeMessage(socket, utf8Of(refusal));
            return;
        }
        processRequest(messageText(bytes), sender, out);
        // An oversized reply is replaced and the connection goes on, unlike an oversized request,
        // whose unread body ends it.
        if (out.size() > platform::kPipeReplyLimit) {
            wxString refusal = tooLongReply("reply", out.size(), platform::kPipeReplyLimit);
            wxLogError("%s", refusal);
            out = utf8Of(refusal);
        }
        if (int error = platform::writePipeMessage(socket, out))
            wxLogError("IPC WriteFile failed, %s", systemError(error));
    }
}
