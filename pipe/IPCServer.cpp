#include "pipe/IPCServer.h"

#include "contract/Application.h"
#include "contract/PipeQueries.h"
#include "contract/ThreadEvents.h"
#include "foundation/DeviceAddressText.h"
#include "payloads/BindAckEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/IPCRequestPayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/ListenFor.h"
#include "pipe/SyncClass.h"

#include <wx/log.h>

#include <algorithm>
#include <cstdlib>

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

wxString IPCServer::processRequest(const wxString& request, bool peerMayChangeState)
{
    // Every path returns this one text: the toolkit's string has no move
    // constructor, so returning any other would copy a reply of megabytes.
    wxString result;
    SyncClass sync;
    sync.peerMayChangeState = peerMayChangeState;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        if (stopFlag.load() || !target) {
            result = kStoppingReply;
            return result;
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
    if (sync.listenFor)
        result = waitForOutcome(sync.listenFor, result);
    return result;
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

bool IPCServer::completeRequest(SyncClass* sync, wxString& reply, ListenFor* listenFor)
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

wxString IPCServer::runCommand(const wxString& request, bool peerMayChangeState, ListenFor*& listenFor)
{
    IPCRequestFields fields = IPCRequestFields::parse(request);
    auto found = commands.find(fields.keyword());
    if (found == commands.end() || !app)
        return unknownRequestReply(request);
    IPCCommandContext context{*this, *app, fields, listenFor, app->pipeQueries(), peerMayChangeState};
    if (found->second.privileged && !context.mayChangeState()) {
        // The keyword alone: the rest of a request may hold a password.
        wxLogWarning("IPC request \"%s\" refused: the peer may not change the service", fields.keyword());
        return kAccessDeniedReply;
    }
    return found->second.handler(context);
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
    wxString reply = runCommand(payload.request, payload.sync->peerMayChangeState, listenFor);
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
