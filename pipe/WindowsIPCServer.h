#pragma once
// The pipe's transport on the server side: the accept thread and one handler
// thread per connected client, each serving that client's requests one after
// the other through IPCServer::processRequest.
//
// For the program's start-up:
//   auto* server = new WindowsIPCServer(application, isService);
//   if (server->start())  wxLogInfo("IPC available at %s", server->listenPath());
//   else                  ... server->startError() says why; stop and delete it
//   ...
//   server->stop(); delete server;    // on the main thread
//
// Access: the tray shape's socket lives in a folder only its user may enter
// and answers only that uid. The service shape's socket is reachable by
// every local user (the folders on the way let everyone through; nothing
// else under the root is opened), and each connection's uid comes from the
// peer credentials. Requests that change what the instance does (the
// privileged rows of the command table) are taken only from root, one
// administrators' group ("/Service/PipeAdminGroup", default
// "zrclient-admin" where that group exists, else none) and the instance's
// own uid; everyone else reads state and uses and stops devices. When the
// rule cannot be applied, start fails; access is never left open.

#include "platform/MessagePipe.h"
#include "platform/MessagePipeListener.h"
#include "pipe/IPCServer.h"
#include "pipe/WindowsIPCClient.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class WindowsIPCServer : public IPCServer {
public:
    // At most this many clients are served at once; further ones wait in
    // the socket's queue until a handler ends. The last few places are
    // root's alone, and one uid holds at most kMaxClientsPerUid of them: a
    // peer beyond its share is closed at once, so that idle or slow
    // connections of others never keep root out.
    static constexpr size_t kMaxClients = 255;
    static constexpr size_t kRootReserve = 8;
    static constexpr size_t kMaxClientsPerUid = 16;
    // A peer delivers each request within this time of the connection or
    // of the last reply, or the connection is closed.
    static constexpr int kRequestDeadlineMs = 10000;

    WindowsIPCServer(Application* application, bool runningAsService, const wxString& pipeName = kIpcPipeName);
    // Stops first when the owner has not.
    ~WindowsIPCServer() override;

    // Creates the endpoint under the access rule and starts the accept
    // thread; false (with startError()) when either fails.
    bool start() override;
    // Answers waiting requests, ends the accept thread and every handler
    // thread (their connections are shut down) and joins them.
    void stop() override;
    void connectionThreadRoutine() override;
    void pipeHandlerThreadRoutine(int socket, platform::PeerIdentity peer);

    const wxString& startError() const { return failure; }
    // The socket path, for the start-up's "IPC available at" line.
    wxString listenPath() const { return wxString::FromUTF8(socketPath.c_str()); }

private:
    struct Handler {
        std::thread thread;
        int socket = -1;
        uid_t uid = 0;
        bool finished = false;
    };

    bool buildRule(platform::PipeAccessRule& rule);
    // Whether the peer may use the pipe at all, and whether it may change
    // what the instance does.
    bool admitted(const platform::PeerIdentity& peer, PipePeer& sender);
    void serveRequests(int socket, const PipePeer& sender);
    // Joins the handlers that have ended; waits while the limit is reached.
    bool makeRoomForHandler();
    // Whether the peer's uid is within its share of the places (handlersMutex held).
    bool withinShareLocked(uid_t uid);
    void takeConnection(int socket);
    void startHandler(int socket, const platform::PeerIdentity& peer);
    void endHandlers();
    void shutdownHandlers(int how);
    bool allHandlersFinished() const;

    wxString pipeName;
    std::string socketPath;
    platform::PipeAccessRule rule;
    platform::MessagePipeListener listener;
    wxString failure;
    bool started = false;

    std::mutex handlersMutex;
    std::condition_variable handlersChanged;
    std::list<std::unique_ptr<Handler>> handlers;
    // The uid last refused for its share, so that a burst logs once.
    std::optional<uid_t> lastRefusedUid;
};
