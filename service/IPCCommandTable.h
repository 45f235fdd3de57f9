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

struct IPCCommandContext {
    IPCServer& server;
    Application& application;
    const IPCRequestFields& request;
    // A waiting command registers its wait here (at most one per request);
    // the pipe thread then waits on it before it replies.
    ListenFor*& listenFor;
};

using IPCCommandHandler = wxString (*)(IPCCommandContext& context);

struct IPCCommand {
    const char* keyword;
    IPCCommandHandler handler;
};

// Every command of the program.
const std::vector<IPCCommand>& ipcCommandTable();

// The reply to a request whose keyword no row has.
wxString unknownRequestReply(const wxString& received);
