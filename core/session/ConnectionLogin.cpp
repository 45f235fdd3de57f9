// The login and keep-alive half of Connection: the login message, the
// server's login answer and the hand-over to the protocol handler, the ping
// thread with its time-out and latency, and the answer to the server's time
// request.

#include "core/session/Connection.h"

#include "contract/ThreadEvents.h"
#include "core/wire/LoginMessages.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/session/ProtocolHandler.h"
#include "foundation/UserName.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <chrono>
#include <ctime>

namespace lm = login_messages;

namespace {

// Where a user whose client and server disagree on the protocol gets a
// matching version.
constexpr const char* DownloadPage = "https://www.tamsel.com/downloads";

} // namespace

uint8_t* Connection::makeLoginMsg()
{
    std::lock_guard<std::mutex> lock(loginMutex);
    return lm::makeLoginMsg(currentUserName(), wxGetHostName());
}

void Connection::handleLoginAck(uint8_t* message)
{
    msg::Ptr owned(message);
    if (bindToProtocolHandler(message) == LoginOutcome::NotLoggedIn)
        return;
    state |= LoggedInBit;
    postConnectionEvent();
}

Connection::LoginOutcome Connection::bindToProtocolHandler(const uint8_t* message)
{
    uint32_t length = msg::payloadLength(message);
    if (length >= 1 && msg::payload(message)[0] != lm::SupportedProtocolVersion) {
        wxString text =
            wxString::Format("Protocol version %d is not handled. You need to upgrade your client AND server. "
                             "Please visit %s to download",
                             static_cast<int>(msg::payload(message)[0]), DownloadPage);
        // The server stays connected and answered (pings, time requests),
        // only its messages go unread: a connection closed here would be
        // made again at every refresh of the server list, and its error with it.
        wxLogError("%s", text);
        return LoginOutcome::VersionNotHandled;
    }
    lm::LoginAnswer answer;
    if (!lm::readLoginAnswer(message, answer)) {
        wxLogError("Connection %u: login answer of %u payload bytes is too short, %u needed",
                   static_cast<unsigned>(connectionId), length, lm::AnswerFixedPart);
        refuseLogin();
        return LoginOutcome::NotLoggedIn;
    }
    takeLoginAnswer(answer);
    return waitForProtocolHandler() ? LoginOutcome::HandlerBound : LoginOutcome::NotLoggedIn;
}

void Connection::takeLoginAnswer(const login_messages::LoginAnswer& answer)
{
    std::lock_guard<std::mutex> lock(infoMutex);
    protocolVersion = lm::SupportedProtocolVersion;
    if (!answer.serverName.empty())
        serverName = answer.serverName;
    serverSerial = answer.serverSerial;
    uuid = answer.uuid;
    serverMajor = answer.serverMajor;
    serverMinor = answer.serverMinor;
    serverRevision = answer.serverRevision;
    if (answer.hasRemoteAdmin)
        remoteAdmin = answer.remoteAdmin;
    if (answer.hasHostname)
        hostname = answer.hostname;
    if (answer.hasInterfaceName)
        interfaceName = answer.interfaceName;
    if (answer.hasFarlink) {
        farlinkAvailable = answer.farlinkAvailable;
        farlinkEnabled = answer.farlinkEnabled;
        farlinkId = answer.farlinkId;
    }
    if (answer.hasFarlinkPin) {
        farlinkPin = answer.farlinkPin;
        farlinkAuthorized = answer.farlinkAuthorized;
    }
}

void Connection::refuseLogin()
{
    // An answer too short to read names no server: nothing can be shown of
    // it, so the connection closes in error rather than stay up as if logged in.
    loginRefused = true;
    error = true;
    postCloseRequest();
}

bool Connection::waitForProtocolHandler()
{
    if (!eventTarget)
        return false;
    // Held from before the request is posted, so the main thread's signal
    // cannot come before the wait; a close ends the wait.
    std::unique_lock<std::mutex> lock(handlerMutex);
    postEvent<EVT_ID_CREATE_PROTOCOL_HANDLER>(eventTarget, connectionId);
    handlerCondition.wait(lock, [this] { return protocolHandler || closeRequested || stopReceiving; });
    rxProtocolHandler = protocolHandler.get();
    return rxProtocolHandler != nullptr;
}

void Connection::handleCreateProtocolHandler(wxThreadEvent& event, int requested)
{
    if (requested != static_cast<int>(connectionId)) {
        event.Skip();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested || protocolHandler)
            return;
        protocolHandler = std::make_unique<ProtocolHandler>(this, driverSlot);
    }
    handlerCondition.notify_all();
}

void Connection::serverPingThreadRoutine()
{
    for (;;) {
        pingSentTime = monotonicNow();
        if (uint8_t* ping = msg::makeHeaderOnly(MSG_PING))
            sendToServer(ping);
        if (!pingPause())
            return;
        int64_t silentFor = (monotonicNow() - lastReceiveTime.load()) / NanosPerSecond;
        if (silentFor >= pingTimeout) {
            wxLogMessage("Server ping timeout, shutting down connection %u...", static_cast<unsigned>(connectionId));
            postCloseRequest();
            return;
        }
        // A server that talks but never reads is as dead as a silent one.
        if (sendStalled()) {
            wxLogMessage("Connection %u has sent nothing for %d s, shutting it down...",
                         static_cast<unsigned>(connectionId), static_cast<int>(pingTimeout));
            postCloseRequest();
            return;
        }
    }
}

bool Connection::pingPause()
{
    // The interval counts one-second sleeps in 8 bits; a count of 0 would
    // send pings back to back, so it pauses one second.
    unsigned seconds = static_cast<uint8_t>(pingInterval);
    if (seconds == 0)
        seconds = 1;
    std::unique_lock<std::mutex> lock(pingMutex);
    for (unsigned i = 0; i < seconds; ++i) {
        if (pingCondition.wait_for(lock, std::chrono::seconds(1), [this] { return stopPing.load(); }))
            return false;
    }
    return !stopPing;
}

void Connection::handlePingAck(uint8_t* message)
{
    msg::Ptr owned(message);
    int64_t now = monotonicNow();
    lastReceiveTime = now;
    ConnectionLatencyStatisticPayload statistic;
    statistic.connectionId = connectionId;
    statistic.latency = static_cast<float>(static_cast<double>(now - pingSentTime.load()) / 1e6);
    statistic.connectionName = getServerName();
    if (eventTarget)
        postEvent<EVT_ID_LATENCY_STATISTIC>(eventTarget, statistic);
}

void Connection::handleTimeRequest(uint8_t* message)
{
    msg::release(message);
    if (uint8_t* reply = lm::makeTimeReply(static_cast<uint32_t>(std::time(nullptr))))
        sendToServer(reply);
}
