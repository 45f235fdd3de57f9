/*
 * Carries one request and its reply over a local socket and turns failures into "ERROR: ..."
 * texts. openPipe connects, retrying while the server is busy, and yields a socket or an error;
 * exchange takes that socket over, writes, reads and closes it whatever happens. sendIPCRequest
 * runs the two in this order and converts between toolkit strings and UTF-8. No state is kept
 * between calls, so a second request needs a new connection.
 */
#include "pipe/WindowsIPCClient.h"

#include "contract/PipeCommands.h"
#include "platform/MessagePipe.h"

// The program's entry compiles this file for itself without the toolkit,
// for the two steps on bytes alone.
#ifndef ZR_PIPE_CLIENT_WITHOUT_TOOLKIT
#include <wx/log.h>
#include <wx/string.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

const char* const WindowsIPCClient::kNotRunningText =
    "ERROR: An existing client is not running. Start the client first so it can be connected to";
const char* const WindowsIPCClient::kBusyTimeoutText = "ERROR: IPC client WaitNamedPipe, error timeout";

namespace {
// How long a client waits for the server to take a connection while its
// queue is full.
constexpr std::chrono::milliseconds kBusyWait{1000};
// Within the limit of 1000 ms, a pause of 5 ms allows about 200 tries at most.
constexpr std::chrono::milliseconds kBusyRetry{5};

// The step is a Windows call's name, while the code is an errno value: a connection closed before
// the reply gives "ReadFile" with EPIPE.
std::string clientError(const char* step, int code)
{
    return std::string("ERROR: IPC client ") + step + " failed, error " + std::to_string(code) + " (" +
        std::strerror(code) + ")";
}

// Owns a connected socket for one scope. Copying is off because two copies would close the same
// descriptor number twice, and the second close could hit a descriptor opened meanwhile by another
// thread.
class SocketCloser {
public:
    explicit SocketCloser(int socket) : socket(socket) { }
    ~SocketCloser() { platform::closeSocket(socket); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int socket;
};
} // namespace

WindowsIPCClient::Connection WindowsIPCClient::openPipe(const std::string& pipeName)
{
    using Clock = std::chrono::steady_clock;
    const std::string path = platform::pipeSocketPath(pipeName);
    Connection connection;
    Clock::time_point busyUntil{};
    bool waited = false;
    for (;;) {
        platform::PipeConnectResult opened = platform::connectMessagePipe(path);
        switch (opened.status) {
        case platform::PipeConnect::Connected:
            connection.socket = opened.socket;
            return connection;
        case platform::PipeConnect::NotRunning:
            connection.error = kNotRunningText;
            return connection;
        case platform::PipeConnect::Busy:
            // The limit runs from the first Busy answer, not from the call, and later ones leave
            // it as it is. A first Busy at 0 ms sets the end to 1000 ms; one at 995 ms sleeps and
            // tries again, one at 1000 ms gives up.
            if (!waited) {
                busyUntil = Clock::now() + kBusyWait;
                waited = true;
            }
            if (Clock::now() >= busyUntil) {
                connection.error = kBusyTimeoutText;
                return connection;
            }
            std::this_thread::sleep_for(kBusyRetry);
            continue;
        case platform::PipeConnect::Denied:
            connection.error = std::string(pipecmd::ServiceRefusesUser) + opened.detail;
            return connection;
        case platform::PipeConnect::Refused:
            connection.refused = true;
            connection.refusedEnd = opened.detail;
            connection.error = clientError("CreateFile", opened.error);
            return connection;
        case platform::PipeConnect::SetupFailed:
            connection.error = clientError("SetNamedPipeHandleState", opened.error);
            return connection;
        case platform::PipeConnect::Failed:
            connection.error = clientError("CreateFile", opened.error);
            return connection;
        }
    }
}

bool WindowsIPCClient::exchange(int socket, const std::string& request, std::string& reply, std::string& error)
{
    // Ownership passes here, before the size check, so the early returns close the socket too; the
    // caller must not use or close it afterwards.
    SocketCloser closer(socket);
    if (request.size() > platform::kPipeRequestLimit) {
        error = clientError("WriteFile", EMSGSIZE);
        return false;
    }
    if (int code = platform::writePipeMessage(socket, request)) {
        error = clientError("WriteFile", code);
        return false;
    }
    std::string answer;
    platform::PipeReadResult read = platform::readPipeMessage(socket, answer, platform::kPipeReplyLimit);
    switch (read.status) {
    case platform::PipeIo::Ok:
        // strnlen bounds the search by the bytes read; a reply of "OK", a NUL and "x" becomes
        // "OK".
        reply.assign(answer.c_str(), ::strnlen(answer.c_str(), answer.size()));
        return true;
    case platform::PipeIo::TooLong:
        error = clientError("ReadFile", EMSGSIZE);
        return false;
    case platform::PipeIo::Closed:
        error = clientError("ReadFile", EPIPE);
        return false;
    case platform::PipeIo::Failed:
        error = clientError("ReadFile", read.error);
        return false;
    }
    return false;
}

#ifndef ZR_PIPE_CLIENT_WITHOUT_TOOLKIT
bool WindowsIPCClient::sendIPCRequest(const wxString& request, wxString& reply, wxString& error,
                                      const wxString& pipeName)
{
    error.clear();
    Connection connection = openPipe(pipeName.utf8_string());
    if (connection.refused)
        wxLogError("IPC client refused the server end: %s", wxString::FromUTF8(connection.refusedEnd.c_str()));
    // On a failed connect the socket is -1, exchange is skipped and the error from openPipe
    // stands; otherwise exchange writes its error into the same field.
    std::string answer;
    // A text that cannot be encoded is sent as an empty request.
    if (connection.socket >= 0 && exchange(connection.socket, request.utf8_string(), answer, connection.error)) {
        reply = wxString::FromUTF8(answer.c_str(), answer.size());
        return true;
    }
    error = wxString::FromUTF8(connection.error.c_str(), connection.error.size());
    return false;
}

bool WindowsIPCClient::sendIPCRequest(const wxString& request, wxString& reply, wxString& error)
{
    return sendIPCRequest(request, reply, error, kIpcPipeName);
}
#endif
