#pragma once
// The client's link to one USB server: connects the transport, logs in, keeps
// the link alive with pings, measures latency, moves every message between
// the transport and the rest of the client, and reports each change of its
// state as a ConnectionEvent (EVT_ID_CONNECTION_EVENT). Once the server has
// accepted the login, the main thread creates the ProtocolHandler that
// interprets every further server message.
//
// Threads: a connect thread (only for a transport without a socket), a TX
// thread that drains the send queue, an RX thread that reads and dispatches,
// a ping thread, the close thread of a close request and the delayed-close
// thread after a failed connect. All of them belong to the connection and are
// joined by it; the destructor joins whatever is still running.
//
// Locks, in the order they may nest: stateMutex (connect and state changes;
// never held while a thread is joined or while the main thread is waited
// for), handlerMutex (the hand-over of the protocol handler), infoMutex (the
// server's identity fields; a leaf), sendQueueMutex (a leaf), loginMutex (a
// leaf).
//
// Construction, destruction and every thread-event handler run on the main
// thread: the handlers are bound on the application object, and the
// destructor unbinds them.

#include "contract/EventBindings.h"
#include "platform/QueueSignal.h"
#include "core/session/DriverSlot.h"
#include "core/transport/TransportOwner.h"
#include "payloads/ConnectionEvent.h"

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Application;
namespace login_messages {
struct LoginAnswer;
}
class IsoOutCompletion;
class ProtocolHandler;
class ServerConfigChangedEvent;
class SetDebugLevelPayload;
class Transport;

class Connection : public wxEvtHandler, public TransportOwner {
public:
    // `state` values: the connection event's, and one before any of them.
    static constexpr int32_t StateConstructed = -2;
    static constexpr int32_t StateConnecting = ConnectionEvent::StateConnecting;
    static constexpr int32_t StateConnected = ConnectionEvent::StateConnected;
    static constexpr int32_t LoggedInBit = ConnectionEvent::StateLoggedIn;
    static constexpr int32_t StateClosed = ConnectionEvent::StateClosed;

    using Uuid = std::array<uint8_t, 16>;

    // Memory the send queue's messages may take (counted as the process's
    // budget counts them, ServerMessageBudget::blockCost): room for two of
    // the largest messages and far more than a full-speed device keeps in
    // flight. A server that lets the queue pass it, or the process's budget
    // for all queues, is not reading; the connection closes.
    static constexpr size_t SendQueueByteCap = 24u * 1024 * 1024;
    // The most the TX thread frames for one write of the socket.
    static constexpr uint32_t BatchBytes = 64u * 1024;

    // Takes the transport over and starts at once: the connect thread for a
    // transport without a socket, else the logged-out connected state.
    // `chosenByUser`: the server came from the user's own list or connected
    // in on the user's word; a server only found on the network did not.
    Connection(Transport* transport, Application* application, const wxString& name, uint16_t connectionId,
               DriverSlot* driverSlot, bool chosenByUser = false);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a message for the server and takes it over; any thread. A null
    // message is the TX thread's stop signal, queued only by the close.
    void sendToServer(uint8_t* message);

    // The server's identity as the login answer (or a later configuration
    // change) gave it; any thread. connectionId is the TransportOwner field.
    wxString getServerName() const;
    wxString getServerSerial() const;
    wxString getHostname() const;
    wxString getInterfaceName() const;
    uint8_t getServerMajor() const;
    uint8_t getServerMinor() const;
    uint8_t getServerRevision() const;
    bool getRemoteAdmin() const;
    uint8_t getProtocolVersion() const;
    Uuid getConnectionUuid() const;
    int32_t getState() const { return state.load(); }
    bool isChosenByUser() const { return chosenByUser; }

    // The transport's host text and port as the lookup service supplied them.
    wxString getHost() const;
    int getPort() const;
    wxString getSSLPeerInfo();
    // Numeric text of the peer's address; empty when unknown.
    wxString getPeerAddressString();

    // True when the text is the server serial, exactly (case-sensitive).
    bool isServerName(const wxString& serial) const;
    // True when the transport's host text and port are these, exactly.
    bool matchesHostPort(const wxString& host, int port) const;
    // The protocol handler's match: by the server's host name (or the peer
    // address) when the server gave one, else by the transport's host text.
    bool isSameServer(const wxString& host, int port);

private:
    static const EventHandlerRow<Connection> eventRows[];

    void bindEvents();

    // Connect, state and close.
    void connectThreadRoutine();
    void onConnected();
    void closeOnConnectError(const wxString& errorText);
    void delayedCloseThreadRoutine();
    void closeConnection(bool announce);
    void stopThreads();
    void stopProtocolHandler();
    void postConnectionEvent();
    ConnectionEvent makeConnectionEvent();
    void postCloseRequest();

    // TX and RX.
    void connectionTxThreadRoutine();
    uint8_t* takeNextToSend();
    // Takes the queue's front with the queue's mutex held, and gives its
    // room back to the connection's cap and the process's budget.
    uint8_t* popQueuedLocked();
    // The next queued message without waiting: false when none is queued
    // (a null message, the stop signal, is taken like any other).
    bool tryTakeNextToSend(uint8_t** message);
    // Frames `first` and what is queued behind it into the frame buffer, up
    // to BatchBytes, and writes them at once. False when the loop ends: the
    // stop signal was taken (`failed` null) or a write failed (`failed` the
    // message that could not go, or the first of those framed).
    bool sendBatch(uint8_t* first, uint8_t*& frameBuffer, uint32_t& frameBufferSize, IsoOutCompletion& iso,
                   uint8_t** failed);
    // Frees a message still queued when the connection goes, and gives its
    // room back to the budget.
    void releaseQueued(uint8_t* message);
    void sendDone();
    // True when messages wait and none has gone out for the ping time-out.
    bool sendStalled();
    void connectionRxThreadRoutine();
    // False when the connection is to stop receiving. `wakeHandler` false:
    // more messages follow at once, and the protocol handler's thread is
    // woken after the last of them.
    bool dispatchServerMsg(uint8_t* message, bool wakeHandler = true);

    // Login and keep-alive.
    uint8_t* makeLoginMsg();
    void handleLoginAck(uint8_t* message);
    // A server of another protocol version is logged in without a protocol
    // handler: its messages go unread, pings and time requests are answered.
    enum class LoginOutcome { HandlerBound, VersionNotHandled, NotLoggedIn };
    LoginOutcome bindToProtocolHandler(const uint8_t* message);
    void takeLoginAnswer(const login_messages::LoginAnswer& answer);
    bool waitForProtocolHandler();
    void refuseLogin();
    void serverPingThreadRoutine();
    bool pingPause();
    void handlePingAck(uint8_t* message);
    void handleTimeRequest(uint8_t* message);

    // Thread events (main thread).
    void handleCloseRequest(wxThreadEvent& event, int requested);
    void handleServerConfigChangedEvent(wxThreadEvent& event, const ServerConfigChangedEvent& change);
    void handleSetDebugLevel(const SetDebugLevelPayload& request);
    void handleCreateProtocolHandler(wxThreadEvent& event, int requested);

    static int64_t monotonicNow();
    static constexpr int64_t NanosPerSecond = 1000000000;

    // Server identity, under infoMutex.
    mutable std::mutex infoMutex;
    wxString serverName;
    wxString serverSerial;
    wxString hostname;
    wxString interfaceName;
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool farlinkAvailable = false;
    bool farlinkEnabled = false;
    std::array<uint8_t, 16> farlinkId{};
    std::array<uint8_t, 4> farlinkPin{};
    int8_t farlinkAuthorized = 0;
    int32_t connectedTime = 0;
    uint8_t protocolVersion = 0;
    bool remoteAdmin = false;
    Uuid uuid{};

    // Monotonic readings in nanoseconds; each written by one thread and read
    // by another.
    std::atomic<int64_t> lastReceiveTime{0};
    std::atomic<int64_t> pingSentTime{0};
    int32_t pingInterval = 3;
    int32_t pingTimeout = 10;

    std::atomic<int32_t> state{StateConstructed};
    std::atomic<bool> stopPing{false};
    // A login answer was refused: later ones are not taken either.
    std::atomic<bool> loginRefused{false};

    std::mutex stateMutex;
    // Set under stateMutex by the close sequence: a connect that has not
    // begun does not begin, and a send that fails is no news.
    std::atomic<bool> closing{false};

    std::mutex sendQueueMutex;
    platform::QueueSignal sendQueueCondition;
    std::deque<uint8_t*> sendQueue;
    // What the queued messages take (blockCost), as taken from the budget.
    size_t sendQueueBytes = 0;
    // A message taken by the TX thread and not yet sent.
    bool sending = false;
    // When the TX thread last sent a message, or began on a queue that was
    // idle; read by the ping thread.
    int64_t lastSendProgress = 0;
    // TX thread only: whether client-made isochronous completions are on,
    // and the messages framed for the write in progress.
    bool isoOutOptimized = false;
    std::vector<uint8_t*> txBatch;
    bool sendQueueOverflowed = false;

    std::mutex handlerMutex;
    std::condition_variable handlerCondition;
    std::unique_ptr<ProtocolHandler> protocolHandler;
    // The RX thread's own copy of the pointer, taken when the hand-over ends.
    ProtocolHandler* rxProtocolHandler = nullptr;
    // Main thread, under handlerMutex: once a close is requested no protocol
    // handler is created any more.
    bool closeRequested = false;

    std::mutex loginMutex;

    std::mutex pingMutex;
    std::condition_variable pingCondition;

    std::mutex delayedCloseMutex;
    std::condition_variable delayedCloseCondition;
    bool cancelDelayedClose = false;

    std::thread connectThread;
    std::thread txThread;
    std::thread rxThread;
    std::thread pingThread;
    std::thread closeThread;
    std::thread delayedCloseThread;

    DriverSlot* driverSlot;
    const bool chosenByUser;
    Application* application;
    std::unique_ptr<Transport> transport;
    wxEvtHandler* eventTarget = nullptr;
    EventBindings events;
    // Main thread: a close sequence has been started (or has run).
    bool closeStarted = false;
};
