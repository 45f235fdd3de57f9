#pragma once
// The pipe's commands as one table: a keyword and the handler that answers
// it. The dispatcher matches the request's keyword against the keywords for
// exact equality, so the rows' order decides nothing. A new command is one
// row here plus its handler.

#include <wx/string.h>

#include <vector>

class Application;
class IPCRequestFields;
class IPCServer;
class ListenFor;
class LocalApplication;

struct IPCCommandContext {
    IPCServer& server;
    Application& application;
    const IPCRequestFields& request;
    // A waiting command registers its wait here (at most one per request);
    // the pipe thread then waits on it before it replies.
    ListenFor*& listenFor;
    // The engine behind the application, for the reports and the server
    // names; null where the server runs over another application.
    LocalApplication* engine;
    // Whether the peer that sent the request may change what this instance
    // does (root, the pipe's administrators' group, the instance's own uid).
    bool peerMayChangeState;

    // False when the request would change the service for a peer that may
    // not: in the service shape only privileged peers change it.
    bool mayChangeState() const;
};

using IPCCommandHandler = wxString (*)(IPCCommandContext& context);

struct IPCCommand {
    const char* keyword;
    IPCCommandHandler handler;
    // Changes what the instance does (its configuration, its end, an event
    // of any kind): refused to a peer that may not change it.
    bool changesState = false;
};

// Every command of the program.
const std::vector<IPCCommand>& ipcCommandTable();

// The reply to a request whose keyword no row has.
wxString unknownRequestReply(const wxString& received);

// The reply to a state-changing request from a peer that may not send it.
extern const char* const kAccessDeniedReply;
