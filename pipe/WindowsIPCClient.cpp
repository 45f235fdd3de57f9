#include "pipe/WindowsIPCClient.h"

#include "contract/ConfigKeys.h"
#include "contract/PipeCommands.h"
#include "platform/MessagePipe.h"

#include <wx/log.h>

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
constexpr std::chrono::milliseconds kBusyRetry{5};

wxString clientError(const char* step, int code)
{
    return wxString::Format("ERROR: IPC client %s failed, error %d (%s)", step, code, std::strerror(code));
}

class SocketCloser {
public:
    explicit SocketCloser(int socket) : socket(socket) { }
    ~SocketCloser() { platform::closeSocket(socket); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int socket;
};

// The connected socket, or -1 with the error text set.
int openPipe(const std::string& path, wxString& error)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point busyUntil{};
    bool waited = false;
    for (;;) {
        platform::PipeConnectResult opened = platform::connectMessagePipe(path);
        switch (opened.status) {
        case platform::PipeConnect::Connected:
            return opened.socket;
        case platform::PipeConnect::NotRunning:
            error = WindowsIPCClient::kNotRunningText;
            return -1;
        case platform::PipeConnect::Busy:
            if (!waited) {
                busyUntil = Clock::now() + kBusyWait;
                waited = true;
            }
            if (Clock::now() >= busyUntil) {
                error = WindowsIPCClient::kBusyTimeoutText;
                return -1;
            }
            std::this_thread::sleep_for(kBusyRetry);
            continue;
        case platform::PipeConnect::Denied:
            // A folder that admits no group: the administrators' group the
            // service would make it for.
            error = wxString(pipecmd::ServiceRefusesUser) +
                wxString::FromUTF8(opened.detail.empty() ? cfg::PipeAdminGroup.def : opened.detail.c_str());
            return -1;
        case platform::PipeConnect::Refused:
            wxLogError("IPC client refused the server end: %s", wxString::FromUTF8(opened.detail.c_str()));
            error = clientError("CreateFile", opened.error);
            return -1;
        case platform::PipeConnect::SetupFailed:
            error = clientError("SetNamedPipeHandleState", opened.error);
            return -1;
        case platform::PipeConnect::Failed:
            error = clientError("CreateFile", opened.error);
            return -1;
        }
    }
}
} // namespace

bool WindowsIPCClient::sendIPCRequest(const wxString& request, wxString& reply, wxString& error,
                                      const wxString& pipeName)
{
    error.clear();
    int socket = openPipe(platform::pipeSocketPath(pipeName.utf8_string()), error);
    if (socket < 0)
        return false;
    SocketCloser closer(socket);

    // A text that cannot be encoded is sent as an empty request.
    wxScopedCharBuffer utf8 = request.utf8_str();
    std::string bytes(utf8.data(), utf8.length());
    if (bytes.size() > platform::kPipeRequestLimit) {
        error = clientError("WriteFile", EMSGSIZE);
        return false;
    }
    if (int code = platform::writePipeMessage(socket, bytes)) {
        error = clientError("WriteFile", code);
        return false;
    }
    std::string answer;
    platform::PipeReadResult read = platform::readPipeMessage(socket, answer, platform::kPipeReplyLimit);
    switch (read.status) {
    case platform::PipeIo::Ok:
        reply = wxString::FromUTF8(answer.c_str(), ::strnlen(answer.c_str(), answer.size()));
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
