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
#include "pipe/ListenFor.h"
#include "pipe/SyncClass.h"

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
    std::lock_guard<std::mutex> lock(listMutex);
    for (ListenFor* record : listenFors) {
        if (!record->keyed && record->kind == ListenFor::UntilInUse && record->address == address &&
            record->connectionId == connectionId)
            record->complete(false);
    }
}

void IPCServer::bindEvents()
{
    if (!target || handlers.bound())
        return;
    handlers = EventBindings(this,
                             {
                                 {EVT_ID_DEVICE_EVENT, &IPCServer::handleDeviceEvent},
                                 {EVT_ID_IPC_REQUEST, &IPCServer::dispatchRequest},
                                 {EVT_ID_LIST_REVERSE_CLIENTS_ACK, &IPCServer::handleListReverseClientsAck},
                                 {EVT_ID_BIND_ACK, &IPCServer::handleBindResult},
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
    answerWaitingRequests();
    wakeWaits();
}

void IPCServer::addCommand(const IPCCommand& command)
{
    commands[command.keyword] = command;
}

void IPCServer::answerWaitingRequests()
{
    std::lock_guard<std::mutex> lock(requestsMutex);
    for (SyncClass* sync : waitingRequests)
        sync->complete(kStoppingReply);
}

void IPCServer::wakeWaits()
{
    std::lock_guard<std::mutex> lock(listMutex);
    for (ListenFor* record : listenFors) {
        std::lock_guard<std::mutex> recordLock(record->mutex);
        record->condition.notify_all();
    }
}

std::string IPCServer::processRequest(const wxString& request, bool peerMayChangeState)
{
    std::string reply;
    processRequest(request, peerMayChangeState, reply);
    return reply;
}

void IPCServer::processRequest(const wxString& request, bool peerMayChangeState, std::string& reply)
{
    IPCReply result;
    SyncClass sync;
    sync.peerMayChangeState = peerMayChangeState;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        if (stopFlag.load() || !target) {
            encodeUtf8(kStoppingReply, reply);
            return;
        }
        waitingRequests.insert(&sync);
    }
    {
        std::unique_lock<std::mutex> lock(sync.mutex);
        IPCRequestPayload payload;
        payload.sync = &sync;
        payload.request = request;
        // Queued while the lock is held, so the main thread's answer cannot
        // come before the wait.
        postThreadEventPayload(target, EVT_ID_IPC_REQUEST, payload);
        sync.condition.wait(lock, [&] { return sync.done; });
        result.swap(sync.reply);
    }
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        waitingRequests.erase(&sync);
    }
    if (result.isBytes) {
        // A document printed for this request: its buffer is handed over.
        reply.swap(result.bytes);
        return;
    }
    // Only a text reply waits for an outcome.
    if (sync.listenFor)
        encodeUtf8(waitForOutcome(sync.listenFor, result.text), reply);
    else
        encodeUtf8(result.text, reply);
}

wxString IPCServer::waitForOutcome(ListenFor* record, const wxString& reply)
{
    wxString result = reply;
    {
        std::unique_lock<std::mutex> lock(record->mutex);
        for (;;) {
            if (record->done)
                break;
            if (stopFlag.load()) {
                result = record->reply;
                break;
            }
            if (record->condition.wait_for(lock, kListenWait) == std::cv_status::no_timeout)
                continue;
            result = record->reply;
            break;
        }
        if (record->done && record->failed)
            result = record->reply;
        else if (record->done && record->keyed)
            result = record->result;
        else if (record->done && record->failed)
            result = record->reply;
    }
    removeListenFor(record);
    return result;
}

bool IPCServer::completeRequest(SyncClass* sync, IPCReply& reply, ListenFor* listenFor)
{
    std::lock_guard<std::mutex> lock(requestsMutex);
    if (waitingRequests.count(sync) == 0)
        return false;
    std::lock_guard<std::mutex> syncLock(sync->mutex);
    if (sync->done)
        return false;
    // Swapped, not copied: a reply can be megabytes long.
    sync->reply.swap(reply);
    sync->listenFor = listenFor;
    sync->done = true;
    sync->condition.notify_all();
    return true;
}

IPCReply IPCServer::runCommand(const wxString& request, bool peerMayChangeState, ListenFor*& listenFor)
{
    IPCRequestFields fields = IPCRequestFields::parse(request);
    auto found = commands.find(fields.keyword());
    if (found == commands.end() || !app)
        return IPCReply::ofText(unknownRequestReply(request));
    IPCCommandContext context{*this, *app, fields, listenFor, app->pipeQueries(), peerMayChangeState};
    if (found->second.privileged && !context.mayChangeState()) {
        // The keyword alone: the rest of a request may hold a password.
        wxLogWarning("IPC request \"%s\" refused: the peer may not change the service", fields.keyword());
        return IPCReply::ofText(kAccessDeniedReply);
    }
    if (found->second.bytesHandler)
        return IPCReply::ofBytes(found->second.bytesHandler(context));
    return IPCReply::ofText(found->second.handler(context));
}

void IPCServer::dispatchRequest(wxThreadEvent& event)
{
    IPCRequestPayload payload;
    if (!readEventPayload(event, payload) || !payload.sync)
        return;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        if (waitingRequests.count(payload.sync) == 0)
            return;
    }
    ListenFor* listenFor = nullptr;
    IPCReply reply = runCommand(payload.request, payload.sync->peerMayChangeState, listenFor);
    if (!completeRequest(payload.sync, reply, listenFor) && listenFor)
        removeListenFor(listenFor);
}

void IPCServer::handleDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    DeviceEvent device;
    if (!eventHasPayload<DeviceEvent>(event))
        return;
    device = event.GetPayload<DeviceEvent>();
    bool inUse = (device.state & DeviceEvent::StateInUse) != 0;
    std::lock_guard<std::mutex> lock(listMutex);
    for (ListenFor* record : listenFors) {
        if (record->keyed || record->address != device.address || record->connectionId != device.connectionId)
            continue;
        if (record->kind == ListenFor::UntilReleased && !inUse)
            record->complete();
    }
}

void IPCServer::handleBindResult(wxThreadEvent& event)
{
    event.Skip();
    BindAckEvent ack;
    if (!eventHasPayload<BindAckEvent>(event))
        return;
    ack = event.GetPayload<BindAckEvent>();
    // Success comes from the driver link once the driver holds the device
    // under a local address; the server's announcement that it bound the
    // device is no proof of that. A refusal, the driver's lack of an address
    // included, answers at once. A request for a password leaves the wait
    // running: a stored password may still get the device.
    const bool refused = ack.resultCode == BindAckEvent::ResultFailed || ack.resultCode == BindAckEvent::ResultRefused;
    if (ack.resultCode != 0 && !refused)
        return;
    std::lock_guard<std::mutex> lock(listMutex);
    for (ListenFor* record : listenFors) {
        if (!record->keyed && record->kind == ListenFor::UntilInUse && record->address == ack.address &&
            record->connectionId == ack.connectionId)
            record->complete(!refused);
    }
}

void IPCServer::handleListReverseClientsAck(wxThreadEvent& event)
{
    event.Skip();
    if (!eventHasPayload<ListReverseClientsAckPayload>(event))
        return;
    auto ack = event.GetPayload<ListReverseClientsAckPayload>();
    std::lock_guard<std::mutex> lock(listMutex);
    for (ListenFor* record : listenFors) {
        if (!record->keyed || record->key != ack.serverSerial)
            continue;
        {
            std::lock_guard<std::mutex> recordLock(record->mutex);
            record->result = ack.list;
        }
        record->complete();
    }
}

ListenFor* IPCServer::addListenFor(uint32_t address, uint16_t connectionId, uint32_t kind)
{
    auto* record = new ListenFor;
    record->address = address;
    record->connectionId = connectionId;
    record->kind = kind;
    std::lock_guard<std::mutex> lock(listMutex);
    listenFors.push_back(record);
    return record;
}

ListenFor* IPCServer::addListenForKey(const wxString& key)
{
    auto* record = new ListenFor;
    record->key = key;
    record->keyed = true;
    std::lock_guard<std::mutex> lock(listMutex);
    listenFors.push_back(record);
    return record;
}

void IPCServer::removeListenFor(ListenFor* record)
{
    {
        std::lock_guard<std::mutex> lock(listMutex);
        listenFors.erase(std::remove(listenFors.begin(), listenFors.end(), record), listenFors.end());
    }
    delete record;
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
