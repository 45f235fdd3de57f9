#pragma once
// The pipe's commands as one table: each row carries the keyword, the
// handler that answers it, whether it needs a privileged peer, and its line
// of the help. The dispatcher matches the request's keyword against the
// keywords for exact equality; the rows' order is the help's order. A new
// command is one row plus its handler.

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

class Application;
class IPCRequestFields;
class PipeQueries;
class PipeRequest;

// What a command asks of the server that runs it (IPCServer). Main thread.
class IPCCommandServer {
public:
    virtual bool isRunningAsService() const = 0;
    // A device address of a request (IPCServer's form); false when it names
    // no device.
    virtual bool resolveDeviceAddress(const wxString& text, uint32_t& address, uint16_t& connectionId) const = 0;

protected:
    ~IPCCommandServer() = default;
};

struct IPCCommandContext {
    IPCCommandServer& server;
    Application& application;
    const IPCRequestFields& request;
    // The request being answered: a waiting command says on it what its
    // reply waits for (PipeRequest::waitUntil, waitForKey), and the pipe
    // thread waits for that before it replies.
    PipeRequest& pending;
    // The engine behind the application, for the reports and the server
    // names; null where the server runs over another application.
    PipeQueries* engine;
    // Whether the peer that sent the request may change what this instance
    // does (root, the pipe's administrators' group, the instance's own uid).
    bool peerMayChangeState;

    // False when the request would change the service for a peer that may
    // not: in the service shape only privileged peers change it.
    bool mayChangeState() const;
};

using IPCCommandHandler = wxString (*)(IPCCommandContext& context);
// A command whose reply is a document printed as UTF-8 hands on the bytes
// the pipe sends, so that a report of hundreds of devices never becomes a
// wide text on its way.
using IPCBytesCommandHandler = std::string (*)(IPCCommandContext& context);

// A help line that names a switch says what the command would do now.
enum class HelpToggle { None, AutoUseAll, AutoFind, Reverse, SslReverse };

struct IPCCommandHelp {
    // The line's description; none: the command is not in the help.
    const char* description = nullptr;
    // What follows the keyword in the syntax shown ("<address>" and so on).
    const char* arguments = "";
    HelpToggle toggle = HelpToggle::None;
    bool quoted = true;
};

struct IPCCommand {
    const char* keyword;
    IPCCommandHandler handler;
    // Changes the service's configuration, what it runs or its life:
    // refused to a peer that may not change it (IPCCommandContext).
    bool privileged = false;
    IPCCommandHelp help = {};
    // In place of `handler` (then null) for a reply of UTF-8 bytes.
    IPCBytesCommandHandler bytesHandler = nullptr;
};

// Every command of the program.
const std::vector<IPCCommand>& ipcCommandTable();

// The reply to a request whose keyword no row has.
wxString unknownRequestReply(const wxString& received);

// The reply to a state-changing request from a peer that may not send it.
extern const char* const kAccessDeniedReply;
