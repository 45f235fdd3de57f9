#include "pipe/IPCServer.h"

#include "contract/Application.h"
#include "contract/PipeQueries.h"
#include "contract/ThreadEvents.h"
#include "foundation/DeviceAddressText.h"
#include "payloads/BindAckEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/IPCRequestPayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/XmlValueCodec.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/PipeRequest.h"

#include <wx/log.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {
// The strict converter's UTF-8 of the text; empty when it has characters
// that UTF-8 cannot carry.
void encodeWithConverter(const wxString& text, std::string& out)
{
    // A converter of its own: the toolkit's global one is made on first use,
    // which handler threads would race on.
    // One pass into room for the longest encoding (four bytes a character),
    // not a measuring pass and a second one: a report can be megabytes.
    wxMBConvStrictUTF8 utf8;
    out.resize(text.length() * 4);
    size_t length = text.empty() ? 0 : utf8.FromWChar(out.data(), out.size(), text.wc_str(), text.length());
    if (length == wxCONV_FAILED)
        length = 0;
    out.resize(length);
}

// Encodes into a buffer the connection keeps, so a long reply does not take
// fresh memory for every request. A text that cannot be encoded travels as
// an empty message.
void encodeUtf8(const wxString& text, std::string& out)
{
    // Replies are mostly ASCII, whose UTF-8 is its characters narrowed: one
    // pass into room of the text's length, and the converter for a text
    // with any other character.
    out.resize(text.length());
    if (!XmlValueCodec::narrowAscii(text.wc_str(), text.length(), out.data()))
        encodeWithConverter(text, out);
}
} // namespace

std::string IPCServer::utf8Of(const wxString& text)
{
    std::string out;
    encodeUtf8(text, out);
    return out;
}

const char* const IPCServer::kStoppingReply = "ERROR: IPC server is stopping";

IPCServer::IPCServer(Application* application, bool runningAsService)
    : runningAsService(runningAsService), app(application), target(appObject())
{
    for (const IPCCommand& command : ipcCommandTable())
        commands[command.keyword] = command;
    bindEvents();
    if (PipeQueries* engine = app ? app->pipeQueries() : nullptr)
        engine->attachUseRequestListener(this);
}

IPCServer::~IPCServer()
{
    unbindEvents();
    if (PipeQueries* engine = app ? app->pipeQueries() : nullptr)
        engine->detachUseRequestListener(this);
}

void IPCServer::useRequestFailed(uint32_t address, uint16_t connectionId)
{
    settleWaiting(
        [&](const PipeRequest& r) { return r.waitsForDevice(PipeRequest::UntilInUse, address, connectionId); }, false);
}

template <class Matches>
void IPCServer::settleWaiting(Matches matches, bool succeeded, const wxString& keyedText)
{
    std::lock_guard<std::mutex> lock(requestsMutex);
    for (PipeRequest* pending : waitingRequests)
        if (matches(*pending))
            pending->settle(succeeded, keyedText);
}

void IPCServer::bindEvents()
{
    if (!target || handlers.bound())
        return;
    handlers = EventBindings(this,
                             {
                                 onEvent<EVT_ID_DEVICE_EVENT>(&IPCServer::handleDeviceEvent),
                                 onEvent<EVT_ID_IPC_REQUEST>(&IPCServer::dispatchRequest),
                                 onEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(&IPCServer::handleListReverseClientsAck),
                                 onEvent<EVT_ID_BIND_ACK>(&IPCServer::handleBindResult),
                             });
}

void IPCServer::unbindEvents()
{
    handlers.reset();
}

void IPCServer::stop()
{
    stopFlag.store(true);
    unbindEvents();
    // No request is left waiting for a main thread that no longer
    // dispatches, nor for an outcome nobody will report.
    std::lock_guard<std::mutex> lock(requestsMutex);
    for (PipeRequest* pending : waitingRequests)
        pending->stop(kStoppingReply);
}

void IPCServer::addCommand(const IPCCommand& command)
{
    commands[command.keyword] = command;
}

std::string IPCServer::processRequest(const wxString& request, const PipePeer& peer)
{
    std::string reply;
    processRequest(request, peer, reply);
    return reply;
}

void IPCServer::processRequest(const wxString& request, const PipePeer& peer, std::string& reply)
{
    PipeRequest pending(peer);
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        if (stopFlag.load() || !target) {
            encodeUtf8(kStoppingReply, reply);
            return;
        }
        waitingRequests.insert(&pending);
        IPCRequestPayload payload;
        payload.pending = &pending;
        payload.request = request;
        postEvent<EVT_ID_IPC_REQUEST>(target, payload);
    }
    IPCReply result = pending.awaitReply();
    if (result.isBytes) {
        // A document printed for this request: its buffer is handed over.
        reply.swap(result.bytes);
    } else if (pending.waitsForOutcome()) {
        // Only a text reply waits for an outcome.
        encodeUtf8(pending.awaitOutcome(result.text, kListenWait), reply);
    } else {
        encodeUtf8(result.text, reply);
    }
    std::lock_guard<std::mutex> lock(requestsMutex);
    waitingRequests.erase(&pending);
}

bool IPCServer::isWaiting(PipeRequest* pending)
{
    std::lock_guard<std::mutex> lock(requestsMutex);
    return waitingRequests.count(pending) != 0;
}

IPCReply IPCServer::runCommand(const wxString& request, PipeRequest& pending)
{
    IPCRequestFields fields = IPCRequestFields::parse(request);
    auto found = commands.find(fields.keyword());
    if (found == commands.end() || !app)
        return IPCReply::ofText(unknownRequestReply(request));
    IPCCommandContext context{*this, *app, fields, pending, app->pipeQueries(), pending.peer.mayChangeState};
    if (found->second.privileged && !context.mayChangeState())
        return refused(fields.keyword(), pending.peer);
    if (found->second.bytesHandler)
        return IPCReply::ofBytes(found->second.bytesHandler(context));
    wxString reply = found->second.handler(context);
    // A command that refuses one form of itself (a hook entry) is logged alike.
    if (reply == kAccessDeniedReply)
        return refused(fields.keyword(), pending.peer);
    return IPCReply::ofText(reply);
}

IPCReply IPCServer::refused(const wxString& keyword, const PipePeer& peer)
{
    // A burst of the same refusal (a window that writes its size as it is
    // dragged) logs once. The keyword alone: the rest of a request may hold
    // a password.
    if (lastRefusal.uid != peer.uid || lastRefusal.keyword != keyword)
        wxLogWarning("IPC request \"%s\" of uid %u refused: only the service's administrators may send it", keyword,
                     static_cast<unsigned>(peer.uid));
    lastRefusal = {peer.uid, keyword};
    return IPCReply::ofText(kAccessDeniedReply);
}

void IPCServer::dispatchRequest(const IPCRequestPayload& payload)
{
    if (!payload.pending || !isWaiting(payload.pending))
        return;
    // The request cannot leave the list meanwhile: only its answer, or a
    // stop on this same thread, lets its transport thread go on.
    IPCReply reply = runCommand(payload.request, *payload.pending);
    payload.pending->answer(reply);
}

void IPCServer::handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device)
{
    event.Skip();
    if ((device.state & DeviceEvent::StateInUse) != 0)
        return;
    settleWaiting(
        [&](const PipeRequest& r) {
            return r.waitsForDevice(PipeRequest::UntilReleased, device.address, device.connectionId);
        },
        true);
}

void IPCServer::handleBindResult(wxThreadEvent& event, const BindAckEvent& ack)
{
    event.Skip();
    // Success comes from the driver link once the driver holds the device
    // under a local address; the server's announcement that it bound the
    // device is no proof of that. A refusal, the driver's lack of an address
    // included, answers at once. A request for a password leaves the wait
    // running: a stored password may still get the device.
    const bool refused = ack.resultCode == BindAckEvent::ResultFailed || ack.resultCode == BindAckEvent::ResultRefused;
    if (ack.resultCode != 0 && !refused)
        return;
    settleWaiting(
        [&](const PipeRequest& r) { return r.waitsForDevice(PipeRequest::UntilInUse, ack.address, ack.connectionId); },
        !refused);
}

void IPCServer::handleListReverseClientsAck(wxThreadEvent& event, const ListReverseClientsAckPayload& ack)
{
    event.Skip();
    settleWaiting([&](const PipeRequest& r) { return r.waitsForKey(ack.serverSerial); }, true, ack.list);
}

bool IPCServer::resolveDeviceAddress(const wxString& text, uint32_t& address, uint16_t& connectionId) const
{
    DeviceAddressText read;
    if (!readDeviceAddress(text, read))
        return false;
    address = read.address;
    if (!read.named) {
        connectionId = read.connectionId;
        return true;
    }
    PipeQueries* engine = app ? app->pipeQueries() : nullptr;
    int32_t found = engine ? engine->findConnectionIdByServerName(read.server) : -1;
    if (found < 0)
        return false;
    connectionId = static_cast<uint16_t>(found);
    return true;
}
