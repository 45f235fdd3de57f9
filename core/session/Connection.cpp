#include "core/session/Connection.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "core/wire/IsoOutCompletion.h"
#include "core/wire/LoginMessages.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/session/ProtocolHandler.h"
#include "core/session/ServerMessageBudget.h"
#include "core/transport/Transport.h"
#include "foundation/HostPort.h"
#include "foundation/JoinThread.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/SetDebugLevelPayload.h"

#include <wx/app.h>
#include <wx/log.h>

#include <chrono>
#include <ctime>

namespace lm = login_messages;

namespace {

constexpr std::chrono::seconds DelayedCloseWait{3};

// Hands the client-made completion of a sent isochronous OUT transfer to the
// driver link that the slot holds now, to be delivered after the delay; with
// no driver link loaded none is made.
void queueIsoOutCompletion(DriverSlot* driverSlot, const IsoOutCompletion& completion, uint16_t connectionId)
{
    DriverSlot::Use driver = useDriver(driverSlot);
    if (!driver)
        return;
    msg::Ptr ack = completion.build();
    if (ack)
        driver->queueDelayedDriverMessage(ack.release(), connectionId, IsoOutCompletion::Delay);
}

} // namespace

// In the order they are bound and unbound.
const EventHandlerRow<Connection> Connection::eventRows[] = {
    onEvent<EVT_ID_CLOSE_CONNECTION>(&Connection::handleCloseRequest),
    onEvent<EVT_ID_SERVER_CONFIG_CHANGED>(&Connection::handleServerConfigChangedEvent),
    onEvent<EVT_ID_CONNECTION_DEBUG_LEVEL>(&Connection::handleSetDebugLevel),
    onEvent<EVT_ID_CREATE_PROTOCOL_HANDLER>(&Connection::handleCreateProtocolHandler),
};

Connection::Connection(Transport* transport, Application* application, const wxString& name, uint16_t connectionId,
                       DriverSlot* driverSlot, bool chosenByUser)
    : serverSerial(name), driverSlot(driverSlot), chosenByUser(chosenByUser), application(application),
      transport(transport)
{
    this->connectionId = connectionId;
    lastReceiveTime = monotonicNow();
    if (application) {
        pingInterval = application->readInt(cfg::PingInterval);
        pingTimeout = application->readInt(cfg::PingTimeout);
    }
    bindEvents();
    if (!this->transport) {
        wxLogError("Connection %u has no transport", static_cast<unsigned>(connectionId));
        error = true;
        postCloseRequest();
        return;
    }
    this->transport->setOwner(this);
    if (this->transport->isClosed()) {
        connectThread = std::thread(&Connection::connectThreadRoutine, this);
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    onConnected();
}

Connection::~Connection()
{
    events.reset();
    {
        std::lock_guard<std::mutex> lock(delayedCloseMutex);
        cancelDelayedClose = true;
    }
    delayedCloseCondition.notify_all();
    joinThread(delayedCloseThread);
    joinThread(closeThread);
    // A connection destroyed without a finished close still stops every
    // thread of its own before its parts go.
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        closeRequested = true;
        if (protocolHandler)
            protocolHandler->unbindRequestHandlers();
    }
    handlerCondition.notify_all();
    closeConnection(false);
    // A connect that failed while the close waited for it has started a
    // delayed close of its own; it sees the cancel at once.
    joinThread(delayedCloseThread);
    for (uint8_t* message : sendQueue)
        releaseQueued(message);
    sendQueue.clear();
}

void Connection::releaseQueued(uint8_t* message)
{
    if (message)
        ServerMessageBudget::process().giveBack(
            ServerMessageBudget::blockCost(static_cast<size_t>(msg::totalLength(message))));
    msg::release(message);
}

void Connection::bindEvents()
{
    eventTarget = appObject();
    if (!eventTarget) {
        wxLogError("No application object to bind connection %u on", static_cast<unsigned>(connectionId));
        return;
    }
    events = EventBindings(this, eventRows);
}

int64_t Connection::monotonicNow()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Identity and matching

wxString Connection::getServerName() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverName;
}

wxString Connection::getServerSerial() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverSerial;
}

wxString Connection::getHostname() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return hostname;
}

wxString Connection::getInterfaceName() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return interfaceName;
}

uint8_t Connection::getServerMajor() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverMajor;
}

uint8_t Connection::getServerMinor() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverMinor;
}

uint8_t Connection::getServerRevision() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverRevision;
}

bool Connection::getRemoteAdmin() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return remoteAdmin;
}

uint8_t Connection::getProtocolVersion() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return protocolVersion;
}

Connection::Uuid Connection::getConnectionUuid() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return uuid;
}

wxString Connection::getHost() const
{
    return transport ? transport->getHost() : wxString();
}

int Connection::getPort() const
{
    return transport ? transport->getPort() : 0;
}

wxString Connection::getSSLPeerInfo()
{
    return transport ? transport->getSSLPeerInfo() : wxString();
}

wxString Connection::getPeerAddressString()
{
    return transport ? transport->getPeerAddressString() : wxString();
}

bool Connection::isServerName(const wxString& serial) const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverSerial == serial;
}

bool Connection::matchesHostPort(const wxString& host, int port) const
{
    // A host is the same with or without the brackets it was given in.
    return transport && transport->getPort() == port && bareHost(transport->getHost()) == bareHost(host);
}

bool Connection::isSameServer(const wxString& host, int port)
{
    if (!transport || transport->getPort() != port)
        return false;
    wxString serverHost = getHostname();
    if (serverHost.empty())
        return bareHost(transport->getHost()) == bareHost(host);
    return serverHost == host || transport->getPeerAddressString() == bareHost(host);
}

// ---------------------------------------------------------------------------
// Connect, state and close

void Connection::connectThreadRoutine()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (closing)
        return;
    state = StateConnecting;
    postConnectionEvent();
    wxString failure = transport->connect();
    if (failure.empty())
        onConnected();
    else
        closeOnConnectError(failure);
}

void Connection::onConnected()
{
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        connectedTime = static_cast<int32_t>(std::time(nullptr));
    }
    state = StateConnected;
    postConnectionEvent();
    txThread = std::thread(&Connection::connectionTxThreadRoutine, this);
    rxThread = std::thread(&Connection::connectionRxThreadRoutine, this);
    if (uint8_t* login = makeLoginMsg())
        sendToServer(login);
    else
        wxLogError("Connection %u could not build its login message", static_cast<unsigned>(connectionId));
    pingThread = std::thread(&Connection::serverPingThreadRoutine, this);
}

void Connection::closeOnConnectError(const wxString& errorText)
{
    error = true;
    wxLogMessage("%s", errorText);
    delayedCloseThread = std::thread(&Connection::delayedCloseThreadRoutine, this);
}

void Connection::delayedCloseThreadRoutine()
{
    std::unique_lock<std::mutex> lock(delayedCloseMutex);
    if (delayedCloseCondition.wait_for(lock, DelayedCloseWait, [this] { return cancelDelayedClose; }))
        return;
    lock.unlock();
    postCloseRequest();
}

void Connection::postCloseRequest()
{
    if (eventTarget)
        postEvent<EVT_ID_CLOSE_CONNECTION>(eventTarget, connectionId);
}

void Connection::handleCloseRequest(wxThreadEvent& event, int requested)
{
    // Every connection sees a request for all.
    event.Skip();
    if (requested != -1 && requested != static_cast<int>(connectionId))
        return;
    if (closeStarted)
        return;
    closeStarted = true;
    {
        // From here on no protocol handler is made, so none can bind
        // requests that outlive the connection.
        std::lock_guard<std::mutex> lock(handlerMutex);
        closeRequested = true;
        if (protocolHandler)
            protocolHandler->unbindRequestHandlers();
    }
    handlerCondition.notify_all();
    closeThread = std::thread(&Connection::closeConnection, this, true);
}

void Connection::closeConnection(bool announce)
{
    // A TLS connect may be waiting for a key password that no one will give
    // now: it must end before the state lock below can be had.
    stopConnect = true;
    {
        // Waits for a connect in progress; one that has not begun will not.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (state == StateClosed)
            return;
        closing = true;
    }
    if (transport)
        transport->shutdown();
    // No lock is held from here on while a thread is waited for: each of
    // them may take any of the connection's locks on its way out.
    stopThreads();
    stopProtocolHandler();
    if (transport)
        transport->close();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        state = StateClosed;
    }
    if (announce)
        postConnectionEvent();
}

void Connection::stopThreads()
{
    joinThread(connectThread);
    stopReceiving = true;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
    }
    handlerCondition.notify_all();
    joinThread(rxThread);
    stopPing = true;
    {
        std::lock_guard<std::mutex> lock(pingMutex);
    }
    pingCondition.notify_all();
    joinThread(pingThread);
    if (txThread.joinable()) {
        sendToServer(nullptr);
        joinThread(txThread);
    }
}

void Connection::stopProtocolHandler()
{
    std::unique_ptr<ProtocolHandler> handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = std::move(protocolHandler);
    }
    rxProtocolHandler = nullptr;
    if (!handler)
        return;
    handler->enqueueReceivedMessage(nullptr);
    handler->joinRxThread();
}

ConnectionEvent Connection::makeConnectionEvent()
{
    Transport::TransportId transportId{};
    wxString host;
    int port = 0;
    bool secure = false;
    if (transport) {
        transportId = transport->getTransportId();
        host = transport->getHost();
        port = transport->getPort();
        secure = transport->isSSL();
    }
    std::lock_guard<std::mutex> lock(infoMutex);
    return ConnectionEvent(connectionId, secure, serverMajor, serverMinor, serverRevision, remoteAdmin, serverName,
                           interfaceName, hostname, serverSerial, state.load(), connectedTime, host, port, error.load(),
                           uuid.data(), transportId.data(), farlinkAvailable, farlinkEnabled, farlinkId.data(),
                           farlinkPin.data(), farlinkAuthorized);
}

void Connection::postConnectionEvent()
{
    if (eventTarget)
        postEvent<EVT_ID_CONNECTION_EVENT>(eventTarget, makeConnectionEvent());
}

// ---------------------------------------------------------------------------
// TX and RX

void Connection::sendToServer(uint8_t* message)
{
    std::unique_lock<std::mutex> lock(sendQueueMutex);
    // Nothing drains the queue once the TX thread has ended: keeping the
    // message would only let the queue grow until the connection goes.
    if (message && sendEnded) {
        lock.unlock();
        msg::release(message);
        return;
    }
    const size_t cost = message ? ServerMessageBudget::blockCost(static_cast<size_t>(msg::totalLength(message))) : 0;
    const bool ownCapPassed = sendQueueBytes + cost > SendQueueByteCap;
    if (message && (ownCapPassed || !ServerMessageBudget::process().take(cost))) {
        const bool first = !sendQueueOverflowed;
        sendQueueOverflowed = true;
        const size_t held = sendQueueBytes;
        lock.unlock();
        msg::release(message);
        if (first) {
            if (ownCapPassed)
                wxLogMessage("Connection %u send queue passed its %zu bytes: the server is not reading, closing it",
                             static_cast<unsigned>(connectionId), SendQueueByteCap);
            else
                wxLogMessage("Connection %u: the messages that all connections queue passed their %zu bytes while "
                             "its send queue held %zu: closing it",
                             static_cast<unsigned>(connectionId), ServerMessageBudget::ProcessCap, held);
            postCloseRequest();
        }
        return;
    }
    if (!sending && sendQueue.empty())
        lastSendProgress = monotonicNow();
    sendQueue.push_back(message);
    sendQueueBytes += cost;
    lock.unlock();
    sendQueueCondition.notify();
}

uint8_t* Connection::takeNextToSend()
{
    std::unique_lock<std::mutex> lock(sendQueueMutex);
    sendQueueCondition.wait(lock, [this] { return !sendQueue.empty(); });
    return popQueuedLocked();
}

uint8_t* Connection::popQueuedLocked()
{
    uint8_t* message = sendQueue.front();
    sendQueue.pop_front();
    if (message) {
        const size_t cost = ServerMessageBudget::blockCost(static_cast<size_t>(msg::totalLength(message)));
        sendQueueBytes -= cost;
        ServerMessageBudget::process().giveBack(cost);
    }
    sending = message != nullptr;
    return message;
}

void Connection::sendDone()
{
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    sending = false;
    lastSendProgress = monotonicNow();
}

bool Connection::sendStalled()
{
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    if (!sending && sendQueue.empty())
        return false;
    return (monotonicNow() - lastSendProgress) / NanosPerSecond >= pingTimeout;
}

void Connection::connectionTxThreadRoutine()
{
    // Isochronous OUT transfers may be completed to the driver by the client
    // itself right after they are sent, without waiting for the server.
    isoOutOptimized = application && application->read(cfg::OptimizeIsoOut);
    uint8_t* frameBuffer = nullptr;
    uint32_t frameBufferSize = 0;
    uint8_t* failed = nullptr;
    IsoOutCompletion isoCompletion;
    for (;;) {
        uint8_t* message = takeNextToSend();
        if (!message || !sendBatch(message, frameBuffer, frameBufferSize, isoCompletion, &failed))
            break;
    }
    std::free(frameBuffer);
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        sendEnded = true;
    }
    msg::release(failed);
    // A server that keeps talking would never trigger the ping time-out, so a
    // connection that can no longer send closes itself.
    if (failed && !closing) {
        wxLogMessage("Connection %u can no longer send, closing it", static_cast<unsigned>(connectionId));
        postCloseRequest();
    }
}

bool Connection::tryTakeNextToSend(uint8_t** message)
{
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    if (sendQueue.empty())
        return false;
    *message = popQueuedLocked();
    return true;
}

// What is queued behind a message goes out in the same write: the server
// reads it at once, and neither side pays a system call and a wake-up for
// each message.
bool Connection::sendBatch(uint8_t* first, uint8_t*& frameBuffer, uint32_t& frameBufferSize, IsoOutCompletion& iso,
                           uint8_t** failed)
{
    txBatch.clear();
    uint32_t used = 0;
    bool go = true;
    bool completeIso = false;
    for (uint8_t* message = first;;) {
        // Taken before the send: the message is released once sent. The
        // completion is made after the write, so a message that wants one
        // ends its batch.
        completeIso = isoOutOptimized && IsoOutCompletion::wanted(message) && iso.take(message);
        if (!transport->appendFrame(message, frameBuffer, frameBufferSize, used)) {
            // What was framed before it still goes.
            *failed = message;
            completeIso = false;
            go = false;
            break;
        }
        txBatch.push_back(message);
        if (completeIso || used >= BatchBytes || !tryTakeNextToSend(&message))
            break;
        if (!message) {
            go = false; // the stop signal, behind what is framed
            break;
        }
    }
    const bool sent = used == 0 || transport->sendFrames(frameBuffer, frameBufferSize, used);
    if (!sent && !*failed && !txBatch.empty()) {
        *failed = txBatch.front();
        txBatch.erase(txBatch.begin());
    }
    for (uint8_t* message : txBatch)
        msg::release(message);
    txBatch.clear();
    if (!sent)
        return false;
    if (used > 0)
        sendDone();
    if (completeIso)
        queueIsoOutCompletion(driverSlot, iso, connectionId);
    return go;
}

void Connection::connectionRxThreadRoutine()
{
    // The messages of frames that came in one read are handed to the
    // protocol handler together: its thread is woken once the last of them
    // is queued, not for each, since every wake-up waits for the scheduler.
    bool wakeOwed = false;
    while (!stopReceiving) {
        uint8_t* message = transport->readMsg();
        if (!message)
            break;
        const bool more = transport->holdsWholeFrame();
        if (!dispatchServerMsg(message, !more))
            break;
        if (more) {
            wakeOwed = true;
        } else if (wakeOwed) {
            wakeOwed = false;
            if (rxProtocolHandler)
                rxProtocolHandler->wakeReceiver();
        }
    }
    if (wakeOwed && rxProtocolHandler)
        rxProtocolHandler->wakeReceiver();
    receiveEnded = true;
    // Whatever ended the receive side (a corrupt stream, the server's close,
    // a reset), nothing more will arrive: a connection left standing would
    // keep its devices listed and take requests into a dead link until the
    // ping time-out. The transport has logged why.
    if (!stopReceiving && !closing)
        postCloseRequest();
}

bool Connection::dispatchServerMsg(uint8_t* message, bool wakeHandler)
{
    struct OwnMessage {
        uint8_t type;
        void (Connection::*handler)(uint8_t*);
    };
    // Answered by the connection itself, before and after login alike.
    static const OwnMessage ownMessages[] = {
        {MSG_PING_ACK, &Connection::handlePingAck},
        {MSG_TIME_REQUEST, &Connection::handleTimeRequest},
    };
    lastReceiveTime = monotonicNow();
    uint8_t type = msg::type(message);
    for (const OwnMessage& own : ownMessages) {
        if (own.type == type) {
            (this->*own.handler)(message);
            return true;
        }
    }
    if (rxProtocolHandler) {
        if (rxProtocolHandler->enqueueReceivedMessage(message, wakeHandler))
            return true;
        wxLogMessage("Connection %u: the server's messages passed the %zu bytes the protocol handler may hold, "
                     "closing it",
                     static_cast<unsigned>(connectionId), ProtocolHandler::ReceiveQueueByteCap);
        return false;
    }
    if (type == MSG_LOGIN_ACK && !(state & LoggedInBit) && !loginRefused) {
        handleLoginAck(message);
        return true;
    }
    msg::release(message);
    return true;
}

// ---------------------------------------------------------------------------
// Thread events

void Connection::handleServerConfigChangedEvent(wxThreadEvent& event, const ServerConfigChangedEvent& change)
{
    event.Skip();
    if (change.connectionId != connectionId)
        return;
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        serverName = change.serverName;
        farlinkAvailable = change.farlinkAvailable;
        farlinkEnabled = change.farlinkEnabled;
        farlinkId = change.farlinkId;
        farlinkAuthorized = change.farlinkAuthorized;
    }
    postConnectionEvent();
}

void Connection::handleSetDebugLevel(const SetDebugLevelPayload& request)
{
    // Not passed on: the connection bound last sends it.
    if (uint8_t* message = lm::makeSetDebugLevelMsg(request.level, request.text))
        sendToServer(message);
}
