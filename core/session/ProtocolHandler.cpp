#include "core/session/ProtocolHandler.h"

#include "contract/ThreadEvents.h"
#include "core/session/ConnectionServerLink.h"
#include "core/session/ServerMessageBudget.h"
#include "core/wire/IsoCompactExpansion.h"
#include "core/wire/MessageTypes.h"
#include "core/wire/ServerMessages.h"
#include "core/wire/ServerRequests.h"
#include "foundation/Language.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/EncryptedRequest.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RemoteExecResponse.h"
#include "payloads/RenameServerByHostnamePortEvent.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StartServerAdminPayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleFarlinkPayload.h"
#include "payloads/UnbindAckEvent.h"
#include "platform/FreedMemory.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace sm = server_messages;
namespace sr = server_requests;

ProtocolHandler::ProtocolHandler(Connection* connection, DriverSlot* driverSlot)
    : ProtocolHandler(connection ? std::make_unique<ConnectionServerLink>(connection) : nullptr, driverSlot)
{ }

ProtocolHandler::ProtocolHandler(std::unique_ptr<ServerLink> link, DriverSlot* driverSlot)
    : driverSlot(driverSlot), connection(std::move(link))
{
    start();
}

ProtocolHandler::~ProtocolHandler()
{
    // The owner unbinds and stops first; this only covers an owner that did
    // not, so that no binding or thread outlives the object.
    unbindRequestHandlers();
    stopRxThread();
    for (const Received& received : rxQueue) {
        if (received.message)
            ServerMessageBudget::process().giveBack(
                ServerMessageBudget::blockCost(static_cast<size_t>(msg::totalLength(received.message))));
        msg::release(received.message);
    }
}

void ProtocolHandler::start()
{
    initMessageHandlers();
    if (!connection) {
        wxLogError("Protocol handler created without a connection");
        return;
    }
    // The application object, whatever its class (console or windowed).
    eventTarget = wxAppConsole::GetInstance();
    bindRequestHandlers();
    announceClient();
    rxThread = std::thread(&ProtocolHandler::rxThreadRoutine, this);
}

void ProtocolHandler::initMessageHandlers()
{
    // The rows of core/wire/MessageTypes.def that the server sends for this
    // handler; each type's fixed part comes from its row too. The connection
    // answers its own types (CONNECTION_MESSAGE) itself: they never reach
    // this table.
    struct Row {
        uint8_t type;
        MessageHandler handler;
        TrafficHandler traffic;
    };
    static constexpr Row rows[] = {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly)
#define SERVER_MESSAGE(name, code, routes, minPayload, handler) {name, &ProtocolHandler::handler, nullptr},
#define SERVER_TRAFFIC(name, code, routes, minPayload, handler) {name, nullptr, &ProtocolHandler::handler},
#include "core/wire/MessageTypes.def"
    };
    messageHandlers.fill(MessageEntry{});
    // USB traffic for the driver is checked for its device as it arrives,
    // and goes on as it came.
    for (const Row& row : rows)
        messageHandlers[row.type] =
            MessageEntry{row.handler, row.traffic, row.handler ? msg::findType(row.type)->minPayload : 0};
}

void ProtocolHandler::unbindRequestHandlers()
{
    requests.reset();
}

void ProtocolHandler::announceClient()
{
    send(sr::makeClientReady());
}

// --- receive queue and thread ----------------------------------------------

bool ProtocolHandler::enqueueReceivedMessage(uint8_t* message, bool wake)
{
    DeviceTicket ticket;
    if (message && !admit(message, ticket)) {
        msg::release(message);
        return true;
    }
    const size_t length = message ? static_cast<size_t>(msg::totalLength(message)) : 0;
    {
        std::lock_guard<std::mutex> lock(rxMutex);
        if (message && rxQueueBytes + length > ReceiveQueueByteCap) {
            msg::release(message);
            return false;
        }
        if (message && !ServerMessageBudget::process().take(ServerMessageBudget::blockCost(length))) {
            wxLogMessage("Connection %u: the messages that all connections queue passed their %zu bytes "
                         "while it held %zu",
                         connection ? unsigned(connection->connectionId()) : 0u, ServerMessageBudget::ProcessCap,
                         rxQueueBytes);
            msg::release(message);
            return false;
        }
        rxQueue.push_back(Received{message, ticket});
        rxQueueBytes += length;
        rxQueuePeak = std::max(rxQueuePeak, rxQueueBytes);
    }
    if (wake || !message)
        rxCondition.notify();
    return true;
}

void ProtocolHandler::wakeReceiver()
{
    rxCondition.notify();
}

// Decided once, as the message is read, on the connection's receive thread:
// a flood for a device the driver does not have then takes no room here nor
// in the driver's queue, however far behind this handler's thread is; and
// what is kept carries the answer to the driver's transmit side.
bool ProtocolHandler::admit(const uint8_t* message, DeviceTicket& ticket)
{
    const uint8_t type = msg::type(message);
    if (!messageHandlers[type].traffic)
        return true;
    ticket = checkDevice(type, msg::address(message));
    return static_cast<bool>(ticket);
}

DeviceTicket ProtocolHandler::checkDevice(uint8_t type, uint32_t address)
{
    DriverSlot::Use driver = useDriver(driverSlot);
    if (!driver)
        return DeviceTicket{}; // nothing to deliver to: freed unlogged, as on the way to the driver
    const uint16_t id = connection->connectionId();
    DeviceTicket ticket = driver->deviceTicket(address, id);
    if (ticket)
        return ticket;
    // A device whose bind is on its way is kept: its answer may be queued
    // here still. The answer leaves this handler only once the driver has it
    // queued, so a device missed in the driver above and no longer pending
    // here is found in the driver now.
    if (hasPendingBind(address))
        return DeviceTicket::pending();
    ticket = driver->deviceTicket(address, id);
    return ticket ? ticket : DeviceTicket::refuse(type, address, id);
}

ProtocolHandler::Received ProtocolHandler::takeReceivedMessage(bool& drainedLarge, bool& more)
{
    std::unique_lock<std::mutex> lock(rxMutex);
    rxCondition.wait(lock, [this] { return !rxQueue.empty(); });
    Received received = rxQueue.front();
    rxQueue.pop_front();
    if (received.message) {
        const size_t length = static_cast<size_t>(msg::totalLength(received.message));
        rxQueueBytes -= length;
        ServerMessageBudget::process().giveBack(ServerMessageBudget::blockCost(length));
    }
    more = !rxQueue.empty();
    drainedLarge = rxQueue.empty() && rxQueuePeak >= ReturnMemoryAfterBytes;
    if (rxQueue.empty())
        rxQueuePeak = 0;
    return received;
}

void ProtocolHandler::rxThreadRoutine()
{
    for (;;) {
        bool drainedLarge = false;
        const Received received = takeReceivedMessage(drainedLarge, moreQueued);
        if (!received.message) {
            moreQueued = false;
            wakeTransmitIfOwed();
            return;
        }
        dispatch(received.message, received.ticket);
        if (!moreQueued)
            wakeTransmitIfOwed();
        // The queue's memory is free now; without this the allocator would
        // keep it for the process's lifetime.
        if (drainedLarge)
            platform::returnFreedMemory();
    }
}

void ProtocolHandler::joinRxThread()
{
    if (rxThread.joinable())
        rxThread.join();
}

void ProtocolHandler::stopRxThread()
{
    if (!rxThread.joinable())
        return;
    enqueueReceivedMessage(nullptr);
    rxThread.join();
}

void ProtocolHandler::dispatchMessage(uint8_t* raw)
{
    DeviceTicket ticket;
    if (raw && !admit(raw, ticket)) {
        msg::release(raw);
        return;
    }
    dispatch(raw, ticket);
}

void ProtocolHandler::dispatch(uint8_t* raw, const DeviceTicket& ticket)
{
    msg::Ptr message(raw);
    if (!message)
        return;
    const uint8_t type = msg::type(raw);
    const MessageEntry& entry = messageHandlers[type];
    if (entry.traffic) {
        (this->*entry.traffic)(std::move(message), ticket);
        return;
    }
    if (!entry.handler) {
        wxLogger(wxLOG_Error, __FILE__, __LINE__, "rxThreadRoutine", wxLOG_COMPONENT)
            .Log("(OProtocolHandler) no handler function for msg %d", static_cast<int>(type));
        return;
    }
    const uint32_t length = msg::payloadLength(raw);
    if (length < entry.minPayload) {
        wxLogWarning("Dropped %s from the server: %u payload bytes, shorter than its %u-byte fixed part",
                     msg::typeName(type), length, entry.minPayload);
        return;
    }
    (this->*entry.handler)(std::move(message));
}

// --- helpers -----------------------------------------------------------------

template <int Id, class Payload>
void ProtocolHandler::post(const Payload& payload)
{
    if (eventTarget)
        postEvent<Id>(eventTarget, payload);
}

void ProtocolHandler::send(msg::Ptr message)
{
    if (message)
        connection->sendToServer(message.release());
}

void ProtocolHandler::passOn(wxThreadEvent& event, bool acted)
{
    event.Skip(!acted || !stopsAtActingHandler(event.GetId()));
}

void ProtocolHandler::queueForDriver(msg::Ptr message)
{
    DriverSlot::Use driver = useDriver(driverSlot);
    if (driver)
        driver->queueDriverMessage(message.release(), connection->connectionId());
}

void ProtocolHandler::queueTrafficForDriver(msg::Ptr message, const DeviceTicket& ticket)
{
    DriverSlot::Use driver = useDriver(driverSlot);
    if (!driver)
        return;
    // The wake waits for the last of the messages queued here, or for
    // DeferredWakeBytes of them: the transmit thread is never left asleep
    // while the driver's queue fills towards its cap.
    deferredTrafficBytes += static_cast<size_t>(msg::totalLength(message.get()));
    const bool wake = !moreQueued || deferredTrafficBytes >= DeferredWakeBytes;
    driver->queueDriverTraffic(message.release(), connection->connectionId(), ticket, wake);
    transmitWakeOwed = !wake;
    if (wake)
        deferredTrafficBytes = 0;
}

void ProtocolHandler::wakeTransmitIfOwed()
{
    if (!transmitWakeOwed)
        return;
    transmitWakeOwed = false;
    deferredTrafficBytes = 0;
    if (DriverSlot::Use driver = useDriver(driverSlot))
        driver->wakeTransmit();
}

bool ProtocolHandler::serverAtLeast(uint8_t major, uint8_t minor, uint8_t revision) const
{
    const ServerVersion v = connection->serverVersion();
    if (v.major != major)
        return v.major > major;
    if (v.minor != minor)
        return v.minor > minor;
    return v.revision >= revision;
}

// --- server messages -----------------------------------------------------------

void ProtocolHandler::forwardToDriver(msg::Ptr message, const DeviceTicket& ticket)
{
    queueTrafficForDriver(std::move(message), ticket);
}

// The driver knows only the full form: the packed data goes back into a slot
// per packet. A completion whose numbers do not add up is dropped (logged).
// The full form is for the same device: the compact one's ticket goes on.
void ProtocolHandler::expandCompactIsoCompletion(msg::Ptr message, const DeviceTicket& ticket)
{
    msg::Ptr expanded = IsoCompactExpansion::expand(std::move(message), connection->connectionId());
    if (expanded)
        queueTrafficForDriver(std::move(expanded), ticket);
}

void ProtocolHandler::handleDeviceAnnouncement(msg::Ptr message)
{
    DeviceEvent device = sm::readDeviceAnnouncement(message.get());
    device.connectionId = connection->connectionId();
    device.serverSerial = connection->serverSerial();
    device.serverName = connection->serverName();
    device.serverInterfaceName = connection->interfaceName();
    device.connectionUUID = connection->connectionUuid();
    post<EVT_ID_DEVICE_EVENT>(device);
}

void ProtocolHandler::handleUnbindAck(msg::Ptr message)
{
    const int32_t status = sm::readStatus(message.get());
    const uint32_t address = msg::address(message.get());
    if (status < 0) {
        MessageBoxEvent box;
        box.text = "There was an error unsharing this device";
        box.style = MessageBoxEvent::StyleError;
        post<EVT_ID_LIST_MESSAGE_BOX>(box);
        return;
    }
    queueForDriver(std::move(message));
    UnbindAckEvent ack;
    ack.address = address;
    ack.connectionId = connection->connectionId();
    ack.status = status;
    post<EVT_ID_UNBIND_ACK>(ack);
}

void ProtocolHandler::handleBindAck(msg::Ptr message)
{
    const int32_t status = sm::readStatus(message.get());
    const uint32_t address = msg::address(message.get());
    if (!hasPendingBind(address)) {
        // A server may not attach devices to this client on its own: only the
        // answer to a bind sent here, once, is taken.
        wxLogWarning(
            "Bind answer for device %u of connection %u that was not asked for dropped; the device is released",
            address, connection->connectionId());
        send(sr::makeUnbind(address));
        return;
    }
    BindAckEvent ack;
    ack.address = address;
    ack.connectionId = connection->connectionId();
    ack.resultCode = sm::bindResultCode(status);
    bool toDriver = status == sm::BindStatusSuccess;
    const uint32_t length = msg::payloadLength(message.get());
    if (toDriver && length < sm::BindAckDriverPayloadSize) {
        // The driver channel writes its two fields behind the device data;
        // an answer without room for them carries no usable device either.
        wxLogError("Bind answer for device %u has %u payload bytes, fewer than the %u the driver needs: use failed",
                   address, length, sm::BindAckDriverPayloadSize);
        ack.resultCode = sm::BindResultRefused;
        // The server did bind it: the program releases it again.
        ack.boundOnServer = true;
        toDriver = false;
    }
    if (toDriver) {
        // The driver link posts the result once the driver has the device and
        // its local address is known, so whatever runs on the result finds
        // the device attached.
        if (DriverSlot::Use driver = useDriver(driverSlot)) {
            driver->queueDriverMessage(message.release(), connection->connectionId());
            // Taken only now: until the driver had the answer queued, what
            // the server sent behind it for the device was kept for it.
            takePendingBind(address);
            return;
        }
    }
    takePendingBind(address);
    if (status == sm::BindStatusPasswordNeeded) {
        QualifiedAddressPayload device;
        device.address = address;
        device.connectionId = connection->connectionId();
        post<EVT_ID_DEVICE_PASSWORD_NEEDED>(device);
        return;
    }
    post<EVT_ID_BIND_ACK>(ack);
}

void ProtocolHandler::addPendingBind(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bindsMutex);
    pendingBinds.insert(address);
}

bool ProtocolHandler::hasPendingBind(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bindsMutex);
    return pendingBinds.count(address) > 0;
}

bool ProtocolHandler::takePendingBind(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bindsMutex);
    return pendingBinds.erase(address) > 0;
}

void ProtocolHandler::handleServerErrorText(msg::Ptr message)
{
    MessageBoxEvent box;
    box.text = wxString::Format("%s (%s:%d)", translate(sm::readServerErrorText(message.get())), connection->host(),
                                connection->port());
    box.style = MessageBoxEvent::StyleInformation;
    post<EVT_ID_LIST_MESSAGE_BOX>(box);
}

void ProtocolHandler::handleServerText(msg::Ptr message)
{
    MessageBoxEvent box;
    box.text = wxString::Format("%s", sm::readNoticeText(message.get()));
    box.style = MessageBoxEvent::StyleInformation;
    post<EVT_ID_MESSAGE_BOX>(box);
}

void ProtocolHandler::handleServerConfigChanged(msg::Ptr message)
{
    post<EVT_ID_SERVER_CONFIG_CHANGED>(sm::readServerConfig(message.get(), connection->connectionId()));
}

void ProtocolHandler::handlePowerPortAck(msg::Ptr message)
{
    wxLogMessage("Change port power returned %d", sm::readStatus(message.get()));
}

void ProtocolHandler::handleStartServerAdmin(msg::Ptr message)
{
    StartServerAdminPayload admin;
    if (!admin.setData(msg::payload(message.get()), msg::payloadLength(message.get()))) {
        wxLogError("Could not keep the administration block of %u bytes", msg::payloadLength(message.get()));
        return;
    }
    admin.connectionId = connection->connectionId();
    admin.serverName = connection->serverName();
    post<EVT_ID_START_SERVER_ADMIN>(admin);
}

void ProtocolHandler::handleRemoteExecReply(msg::Ptr message)
{
    RemoteExecResponse response;
    if (!response.setData(msg::payload(message.get()), msg::payloadLength(message.get()))) {
        wxLogError("Could not keep the administration answer of %u bytes", msg::payloadLength(message.get()));
        return;
    }
    response.connectionId = connection->connectionId();
    post<EVT_ID_REMOTE_EXEC_RESPONSE>(response);
}

void ProtocolHandler::handleListReverseClientsAck(msg::Ptr message)
{
    post<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(
        ListReverseClientsAckPayload(connection->serverSerial(), sm::readListText(message.get())));
}

void ProtocolHandler::handleAddressNotice(msg::Ptr message)
{
    QualifiedAddressPayload device;
    device.address = msg::address(message.get());
    device.connectionId = connection->connectionId();
    // A server the user chose may ask as the user would; for any other the
    // application decides, before anything is loaded or sent.
    if (connection->chosenByUser()) {
        post<EVT_ID_USE_DEVICE>(device);
        return;
    }
    // Without a bound a flood of them would hold the main thread, and the
    // pipe's answers queued behind it, for seconds.
    if (serverUseWaiting->load() >= MaxServerUseWaiting) {
        if (!refusingServerUse)
            wxLogWarning("Connection %u: the server's own use requests are refused unread while %zu of them wait",
                         unsigned(device.connectionId), MaxServerUseWaiting);
        refusingServerUse = true;
        return;
    }
    refusingServerUse = false;
    if (eventTarget)
        postCountedEvent<EVT_ID_SERVER_USE_DEVICE>(eventTarget, device, serverUseWaiting);
}

// The list carries the connection id as the event's number, so that a dialog
// open for one server takes only that server's reply.
void ProtocolHandler::handleIgnoreListReply(msg::Ptr message)
{
    post<EVT_ID_IGNORED_DEVICES_LIST>(NumberedText{sm::readListText(message.get()), connection->connectionId()});
}

// --- requests --------------------------------------------------------------------

namespace {

// Which connection a request names.
template <class Payload>
bool namesConnection(const ServerLink& link, const Payload& request)
{
    return request.connectionId == link.connectionId();
}

// The server administration request carries only the connection id, as the
// event's number.
bool namesConnectionNumber(const ServerLink& link, const int& connectionId)
{
    return connectionId == link.connectionId();
}

template <class Payload>
bool namesServer(const ServerLink& link, const Payload& request)
{
    return link.isServerName(request.serverSerial);
}

bool namesServerByText(const ServerLink& link, const StringPayload& request)
{
    return link.isServerName(request.string);
}

bool namesHostAndPort(const ServerLink& link, const RenameServerByHostnamePortEvent& request)
{
    return link.isSameServer(request.host, request.port);
}

// The message each request becomes.
msg::Ptr bindMessage(const QualifiedAddressPayload& r)
{
    return sr::makeBind(r.address);
}

msg::Ptr unbindMessage(const QualifiedAddressPayload& r)
{
    return sr::makeUnbind(r.address);
}

msg::Ptr renameMessage(const RenameServerPayload& r)
{
    return sr::makeRenameServer(r.serverName);
}

msg::Ptr renameByHostAndPortMessage(const RenameServerByHostnamePortEvent& r)
{
    return sr::makeRenameServer(r.newName);
}

msg::Ptr nicknameMessage(const SetDeviceNicknamePayload& r)
{
    return sr::makeSetDeviceNickname(r.idVendor, r.idProduct, r.address, r.nickname, r.deviceSerial);
}

msg::Ptr deviceCommandMessage(const AddressConnIdStringPayload& r)
{
    return sr::makeDeviceCommand(r.string);
}

msg::Ptr portPowerMessage(const PortPowerControlPayload& r)
{
    return sr::makePowerPort(r.address, r.powerOn);
}

msg::Ptr serverAdminMessage(const int&)
{
    return sr::makeGetServerAdmin();
}

msg::Ptr remoteExecMessage(const EncryptedRequest& r)
{
    return sr::makeRemoteExec(r.data(), r.size());
}

msg::Ptr adminPasswordMessage(const EncryptedRequest& r)
{
    return sr::makeSetAdminPassword(r.data(), r.size());
}

msg::Ptr ignoreMessage(const IgnoreDevicePayload& r)
{
    return sr::makeIgnoreDevice(r.idVendor, r.idProduct, r.qualifyBySerial, r.deviceSerial);
}

msg::Ptr addReverseClientMessage(const ReversePayload& r)
{
    return sr::makeAddReverseClient(r.clientHost, r.clientPort);
}

msg::Ptr removeReverseClientMessage(const ReversePayload& r)
{
    return sr::makeRemoveReverseClient(r.clientHost, r.clientPort);
}

msg::Ptr unignoreMessage(const AddressConnIdStringPayload& r)
{
    return sr::makeUnignoreDevice(r.string);
}

msg::Ptr listReverseClientsMessage(const StringPayload&)
{
    return sr::makeListReverseClients();
}

msg::Ptr listIgnoredMessage(const AddressConnIdStringPayload&)
{
    return sr::makeListIgnored();
}

msg::Ptr devicePasswordMessage(const AddressConnIdStringPayload& r)
{
    return sr::makeDevicePassword(r.address, r.string);
}

msg::Ptr farlinkMessage(const ToggleFarlinkPayload& r)
{
    return sr::makeSetFarlink(r.on);
}

} // namespace

template <int Id, bool (*Names)(const ServerLink&, const EventPayload<Id>&), msg::Ptr (*Build)(const EventPayload<Id>&),
          bool (ProtocolHandler::*Prepare)(const EventPayload<Id>&)>
void ProtocolHandler::handleRequest(wxThreadEvent& event, const EventPayload<Id>& request)
{
    const bool mine = Names(*connection, request);
    if (mine && (this->*Prepare)(request))
        send(Build(request));
    passOn(event, mine);
}

template <class Payload>
bool ProtocolHandler::expectBindAnswer(const Payload& request)
{
    addPendingBind(request.address);
    return true;
}

bool ProtocolHandler::reserveDevice(const QualifiedAddressPayload& request)
{
    if (DriverSlot::Use driver = useDriver(driverSlot))
        driver->reservedHook(request.address, request.connectionId);
    return true;
}

bool ProtocolHandler::serverKeepsIgnoreList(const IgnoreDevicePayload&)
{
    if (serverAtLeast(2, 4, 3))
        return true;
    const ServerVersion v = connection->serverVersion();
    MessageBoxEvent box;
    box.text = wxString::Format("Only supported with server version 2.4.3 or later.\n\nThis server is version %u.%u.%u",
                                v.major, v.minor, v.revision);
    box.style = MessageBoxEvent::StyleError;
    post<EVT_ID_LIST_MESSAGE_BOX>(box);
    return false;
}

using PH = ProtocolHandler;

namespace {

// The request ids whose event stops at the handler that acted on it: the
// request has one answer, which more than one handler would duplicate.
constexpr bool StopsHere = true;
constexpr bool PassesOn = false;

} // namespace

// One row a request, in the order they are bound and unbound: id, which
// connection it names, the message it becomes, the step before it goes
// (none when left out), and whether it stops at the acting handler.
constexpr ProtocolHandler::RequestRow ProtocolHandler::requestRows[] = {
    request<EVT_ID_USE_DEVICE_REQUEST, namesConnection, bindMessage, &PH::expectBindAnswer>(PassesOn),
    request<EVT_ID_STOP_USING_DEVICE_REQUEST, namesConnection, unbindMessage, &PH::reserveDevice>(PassesOn),
    request<EVT_ID_RENAME_SERVER_REQUEST, namesServer, renameMessage>(PassesOn),
    request<EVT_ID_RENAME_SERVER_BY_HOST_PORT, namesHostAndPort, renameByHostAndPortMessage>(PassesOn),
    request<EVT_ID_SET_DEVICE_NICKNAME_REQUEST, namesConnection, nicknameMessage>(PassesOn),
    request<EVT_ID_DEVICE_COMMAND_REQUEST, namesConnection, deviceCommandMessage>(PassesOn),
    request<EVT_ID_PORT_POWER_REQUEST, namesConnection, portPowerMessage>(PassesOn),
    request<EVT_ID_REQUEST_SERVER_ADMIN, namesConnectionNumber, serverAdminMessage>(PassesOn),
    request<EVT_ID_REMOTE_EXEC_REQUEST, namesConnection, remoteExecMessage>(PassesOn),
    request<EVT_ID_SET_ADMIN_PASSWORD, namesConnection, adminPasswordMessage>(PassesOn),
    request<EVT_ID_IGNORE_DEVICE_REQUEST, namesConnection, ignoreMessage, &PH::serverKeepsIgnoreList>(PassesOn),
    request<EVT_ID_ADD_REVERSE_CLIENT, namesServer, addReverseClientMessage>(PassesOn),
    request<EVT_ID_REMOVE_REVERSE_CLIENT, namesServer, removeReverseClientMessage>(PassesOn),
    request<EVT_ID_UNIGNORE_DEVICE, namesConnection, unignoreMessage>(StopsHere),
    request<EVT_ID_LIST_REVERSE_CLIENTS, namesServerByText, listReverseClientsMessage>(StopsHere),
    request<EVT_ID_LIST_IGNORED_DEVICES, namesConnection, listIgnoredMessage>(StopsHere),
    request<EVT_ID_SEND_DEVICE_PASSWORD, namesConnection, devicePasswordMessage, &PH::expectBindAnswer>(StopsHere),
    request<EVT_ID_TOGGLE_FARLINK, namesServer, farlinkMessage>(PassesOn),
};

namespace {

// Each id has one row: a second would send its message twice.
template <class Rows>
constexpr bool eachIdOnce(const Rows& rows)
{
    for (size_t i = 0; i < std::size(rows); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (rows[j].id == rows[i].id)
                return false;
        }
    }
    return true;
}

} // namespace

bool ProtocolHandler::stopsAtActingHandler(int eventId)
{
    static_assert(eachIdOnce(requestRows), "every request row names its id once");
    for (const RequestRow& row : requestRows) {
        if (row.id == eventId)
            return row.stopsAtActingHandler;
    }
    return false;
}

void ProtocolHandler::bindRequestHandlers()
{
    if (!eventTarget) {
        wxLogError("No application object to bind the requests of connection %u on", connection->connectionId());
        return;
    }
    std::vector<EventHandlerRow<ProtocolHandler>> bindings;
    for (const RequestRow& row : requestRows)
        bindings.push_back(row.binding());
    requests = EventBindings(this, bindings);
}
