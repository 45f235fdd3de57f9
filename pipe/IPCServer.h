#pragma once
// The platform-neutral half of the pipe's command server. A transport thread
// hands it one request and blocks in processRequest; the request travels to
// the main thread as thread event 91, where dispatchRequest parses it, runs
// the command of the table and hands the reply back. A command whose outcome
// shows later says so on its request (PipeRequest: one request, one wait),
// and the transport thread waits up to 3,000 ms for it before it returns
// the reply.
//
// The server binds its handlers on the application object (appObject())
// while it lives; `stop` unbinds them and answers every request still
// waiting for the main thread at once, so no transport thread is left
// waiting on a main thread that no longer dispatches.

#include "contract/EventBindings.h"
#include "contract/UseRequestListener.h"
#include "pipe/IPCCommandTable.h"
#include "pipe/IPCReply.h"
#include "pipe/PipeRequest.h"

#include <wx/event.h>
#include <wx/hashmap.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class Application;
class BindAckEvent;
class DeviceEvent;
class IPCRequestPayload;
class ListReverseClientsAckPayload;

class IPCServer : public wxObject, public UseRequestListener, public IPCCommandServer {
public:
    // The longest a waiting command waits for its outcome.
    static constexpr std::chrono::milliseconds kListenWait{3000};
    // The reply to a request that arrives, or is still waiting, while the
    // server stops.
    static const char* const kStoppingReply;

    IPCServer(Application* application, bool runningAsService);
    ~IPCServer() override;
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    virtual bool start() = 0;
    // Unbinds the handlers and answers every request that still waits for
    // the main thread. Call on the main thread.
    virtual void stop();
    virtual void connectionThreadRoutine() = 0;

    // Transport thread: returns only when the reply is final, as the UTF-8
    // the pipe sends. The transport tells who sent it and whether that peer
    // may change what the instance does.
    std::string processRequest(const wxString& request, const PipePeer& peer = PipePeer());
    // The same into a buffer the caller keeps, so that a long text reply
    // does not take fresh memory for every request.
    void processRequest(const wxString& request, const PipePeer& peer, std::string& reply);
    // The UTF-8 a text travels as on the pipe; empty for a text UTF-8 cannot
    // carry.
    static std::string utf8Of(const wxString& text);

    // Main thread.
    void dispatchRequest(const IPCRequestPayload& payload);
    void handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device);
    void handleListReverseClientsAck(wxThreadEvent& event, const ListReverseClientsAckPayload& ack);
    void handleBindResult(wxThreadEvent& event, const BindAckEvent& ack);
    // Main thread: a use request of the device ended before it reached the
    // server; whoever waits for the device to come into use is answered
    // "FAILED" at once. The server is the engine's listener while it lives.
    void useRequestFailed(uint32_t address, uint16_t connectionId) override;

    // The device-address reader of the commands: "<server name>.<address>"
    // (split at the last dot; the name is a connected server's) or one
    // decimal number, the connection id times 2^32 plus the address. False
    // when a number does not parse or no connected server has the name;
    // the outputs count only on true.
    bool resolveDeviceAddress(const wxString& text, uint32_t& address, uint16_t& connectionId) const override;

    // A command outside the program's table (test harnesses); a keyword
    // already in the table is replaced. Call before start.
    void addCommand(const IPCCommand& command);

    bool isRunningAsService() const override { return runningAsService; }
    Application* application() const { return app; }
    bool stopping() const { return stopFlag.load(); }

protected:
    std::atomic<bool> stopFlag{false};
    bool runningAsService;
    std::thread acceptThread;

private:
    void bindEvents();
    void unbindEvents();
    IPCReply runCommand(const wxString& request, PipeRequest& pending);
    IPCReply refused(const wxString& keyword, const PipePeer& peer);
    // Whether the request still waits in the list (not answered while the
    // server stopped).
    bool isWaiting(PipeRequest* pending);
    // Settles every waiting request that matches.
    template <class Matches>
    void settleWaiting(Matches matches, bool succeeded, const wxString& keyedText = wxString());

    Application* app;
    wxEvtHandler* target;
    EventBindings handlers;

    // Requests handed to the main thread and not yet final (their reply or
    // their outcome still to come); an event 91 whose request is not here
    // (answered while stopping) is dropped.
    std::mutex requestsMutex;
    std::set<PipeRequest*> waitingRequests;

    std::unordered_map<wxString, IPCCommand, wxStringHash, wxStringEqual> commands;
    // The last refusal logged (main thread).
    struct Refusal {
        uint32_t uid = 0;
        wxString keyword;
    } lastRefusal;
};
