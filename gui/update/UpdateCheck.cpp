/*
 * Fetches the newest client version over HTTP without blocking the main thread and reports the
 * result as a message box event. start checks the address, puts up a busy notice and runs fetch on
 * a worker thread; CallAfter then brings the reply back to finish on the main thread, which joins
 * the worker, removes the notice and judges the body. The worker gets its own copies of the
 * address and the timeout.
 */
#include "gui/update/UpdateCheck.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/VersionCompare.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/busyinfo.h>
#include <wx/log.h>
#include <wx/socket.h>
#include <wx/uri.h>
#include <wx/url.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>

namespace {
constexpr const char* kOpeningTag = "<orvanto_client_version>";
constexpr const char* kClosingTag = "</orvanto_client_version>";
constexpr std::size_t kReadChunk = 4096;

// The address error the user is told about; the log names the code.
bool addressParses(const wxString& address)
{
    wxURL url(address);
    int code = url.GetError();
    // fetch speaks plain HTTP only, so an address that parses but has another scheme is turned
    // down here.
    if (code == wxURL_NOERR && url.GetScheme() != "http")
        code = wxURL_NOPROTO;
    if (code == wxURL_NOERR)
        return true;
    wxLogger(wxLOG_Message, __FILE__, __LINE__, "handleCheckForUpdatesMenuItemClick", wxLOG_COMPONENT)
        .Log("Error %d checking for client updates", code);
    return false;
}
} // namespace

UpdateCheck::UpdateCheck(int timeout) : timeoutSeconds(timeout) { }

UpdateCheck::~UpdateCheck()
{
    // The worker holds a pointer to this object, so the destructor waits until it is done, which
    // can take as long as its network timeouts.
    if (worker.joinable())
        worker.join();
    if (socketsInitialised)
        wxSocketBase::Shutdown();
}

bool UpdateCheck::start(const wxString& address)
{
    if (running())
        return false;
    if (!addressParses(address)) {
        // A bad address is reported to the user although start returns false; a check that is
        // already running returns false without any message.
        postOutcome(Outcome::Error);
        return false;
    }
    if (!socketsInitialised)
        socketsInitialised = wxSocketBase::Initialize();
    busy = std::make_unique<wxBusyInfo>(translate("CHECKING_FOR_UPDATES_MSG"));
    const int timeout = timeoutSeconds;
    // Assigning to a thread that is still joinable would end the program, so this depends on the
    // running() test above and on the join in finish.
    worker = std::thread([this, address = address.Clone(), timeout] {
        const Reply reply = fetch(address, timeout);
        CallAfter([this, reply] { finish(reply); });
    });
    return true;
}

namespace {
// The toolkit's sockets hook their notifications into the window system's
// main loop even when they block, and a worker thread's socket then dies
// under a notification the main loop still holds (a crash seen under load):
// the check's one request goes over a plain blocking socket instead.
int connectTo(const std::string& host, const std::string& port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll can limit the wait. The socket
        // stays that way, which is why sending and receiving also poll first. The time limit
        // applies to each address in turn.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection wakes the poll as well, so only a zero SO_ERROR proves that the
        // socket is connected.
        const bool connected = (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                                (errno == EINPROGRESS && ::poll(&p, 1, timeoutMs) == 1 &&
                                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0));
        if (!connected) {
            ::close(fd);
            // A negative descriptor keeps the loop going to the next address.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const std::string& text, int timeoutMs)
{
    for (std::size_t sent = 0; sent < text.size();) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        // send may take only part of the text, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE, which would end the process by default.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

// received is set only at the very end: each earlier return leaves it untouched, and finish then
// reports an error.
UpdateCheck::Reply UpdateCheck::fetch(const wxString& address, int timeout)
{
    Reply reply;
    const wxURI uri(address);
    const std::string host = uri.GetServer().utf8_string();
    const std::string port = uri.HasPort() ? uri.GetPort().utf8_string() : std::string("80");
    std::string path = uri.GetPath().utf8_string();
    if (path.empty())
        path = "/";
    if (uri.HasQuery())
        path += "?" + uri.GetQuery().utf8_string();
    const int timeoutMs = timeout * 1000;
    const int fd = connectTo(host, port, timeoutMs);
    if (fd < 0)
        return reply;
    std::string whole;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    // With HTTP/1.0 and "Connection: close" the server marks the end of the body by closing, so no
    // length or chunk header has to be read.
    if (sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n", timeoutMs)) {
        char chunk[kReadChunk];
        // The deadline covers the reading as a whole, so a server that keeps sending a few bytes
        // at a time cannot hold the worker for good.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                break;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                // Only an orderly close (0) makes the reply complete; after an error or a timeout
                // the partial text is dropped.
                ended = got == 0;
                break;
            }
            whole.append(chunk, static_cast<std::size_t>(got));
            // The headers are still part of the text here, so four chunks are allowed for them;
            // the body alone is measured against the cap below.
            if (whole.size() > kBodyCap + kReadChunk * 4) {
                wxLogMessage("The update check's reply is longer than %zu bytes", kBodyCap);
                ::close(fd);
                return reply;
            }
        }
    }
    ::close(fd);
    const std::size_t headEnd = whole.find("\r\n\r\n");
    if (!ended || headEnd == std::string::npos)
        return reply;
    const std::string status = whole.substr(0, whole.find("\r\n"));
    // "HTTP/1.0 200 OK" passes; a redirect such as 301 does not and counts as an error.
    if (status.compare(0, 5, "HTTP/") != 0 || status.find(" 200") == std::string::npos)
        return reply;
    reply.body = whole.substr(headEnd + 4);
    if (reply.body.size() > kBodyCap) {
        wxLogMessage("The update check's reply is longer than %zu bytes", kBodyCap);
        reply.body.clear();
        return reply;
    }
    reply.received = true;
    return reply;
}

void UpdateCheck::finish(const Reply& reply)
{
    // Queuing this call was the worker's last act, so the wait is short. The join also leaves the
    // thread object free for the next start.
    if (worker.joinable())
        worker.join();
    busy.reset();
    // A body that is not valid UTF-8 converts to an empty string, which has no tags and so ends as
    // an error too.
    postOutcome(reply.received ? judgeReply(wxString::FromUTF8(reply.body)) : Outcome::Error);
}

UpdateCheck::Outcome UpdateCheck::judgeReply(const wxString& body)
{
    const size_t opening = body.find(kOpeningTag);
    if (opening == wxString::npos)
        return Outcome::Error;
    const size_t closing = body.find(kClosingTag);
    if (closing == wxString::npos)
        return Outcome::Error;
    // The version starts after the 24 characters of the opening tag: with that tag at 10 and the
    // closing one at 39, it is the 5 characters from 34.
    const size_t from = opening + wxStrlen(kOpeningTag);
    // A closing tag before the opening one leaves everything after the
    // opening tag.
    const wxString version = closing >= from ? body.substr(from, closing - from) : body.substr(from);
    return compareVersions(kProductVersion, version) ? Outcome::UpdateAvailable : Outcome::Latest;
}

void UpdateCheck::postOutcome(Outcome outcome)
{
    struct Message {
        Outcome outcome;
        const char* key;
        int32_t style;
        bool namesAddress;
    };
    static constexpr Message kMessages[] = {
        {Outcome::UpdateAvailable, "CLIENT_UPDATE_AVAILABLE", MessageBoxEvent::StyleInformation, true},
        {Outcome::Latest, "YOU_HAVE_LATEST_CLIENT_MSG", MessageBoxEvent::StyleInformation, false},
        {Outcome::Error, "ERROR_CHECKING_FOR_UPDATE", MessageBoxEvent::StyleError, false},
    };
    for (const Message& message : kMessages) {
        if (message.outcome != outcome)
            continue;
        MessageBoxEvent box;
        const wxString text = translate(message.key);
        // Only the text that names the address goes through Format and needs a string conversion;
        // in the other two a percent sign stays as it is.
        box.text = message.namesAddress ? wxString::Format(text, kProductWebsite) : text;
        box.style = message.style;
        postEvent<EVT_ID_MESSAGE_BOX>(appObject(), box);
        return;
    }
}
