#include "core/session/ProtocolHandler.h"

#include "app/events/ThreadEvents.h"
#include "core/session/ConnectionServerLink.h"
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


#include <wx/app.h>
#include <wx/log.h>

#include <utility>

namespace sm = server_messages;
namespace sr = server_requests;

// In the order they are bound and unbound.
const ProtocolHandler::RequestBinding ProtocolHandler::requestBindings[18] = {
    {EVT_ID_USE_DEVICE_REQUEST, &ProtocolHandler::handlePerformUseDevice},
    {EVT_ID_STOP_USING_DEVICE_REQUEST, &ProtocolHandler::handlePerformStopUsingDevice},
    {EVT_ID_RENAME_SERVER_REQUEST, &ProtocolHandler::handleRenameServer},
    {EVT_ID_RENAME_SERVER_BY_HOST_PORT, &ProtocolHandler::handleRenameServerByHostnamePort},
    {EVT_ID_SET_DEVICE_NICKNAME_REQUEST, &ProtocolHandler::handleSetDeviceNickname},
    {EVT_ID_DEVICE_COMMAND_REQUEST, &ProtocolHandler::handleDeviceCommand},
    {EVT_ID_PORT_POWER_REQUEST, &ProtocolHandler::handlePortPowerControl},
    {EVT_ID_REQUEST_SERVER_ADMIN, &ProtocolHandler::handleRequestServerAdmin},
    {EVT_ID_REMOTE_EXEC_REQUEST, &ProtocolHandler::handleRemoteExecRequest},
    {EVT_ID_SET_ADMIN_PASSWORD, &ProtocolHandler::handleSetAdminPassword},
    {EVT_ID_IGNORE_DEVICE_REQUEST, &ProtocolHandler::handleIgnoreDevice},
    {EVT_ID_ADD_REVERSE_CLIENT, &ProtocolHandler::handleAddReverseClient},
    {EVT_ID_REMOVE_REVERSE_CLIENT, &ProtocolHandler::handleRemoveReverseClient},
    {EVT_ID_UNIGNORE_DEVICE, &ProtocolHandler::handleUnignoreDevice},
    {EVT_ID_LIST_REVERSE_CLIENTS, &ProtocolHandler::handleListReverseClients},
    {EVT_ID_LIST_IGNORED_DEVICES, &ProtocolHandler::handleListIgnoredDevices},
    {EVT_ID_SEND_DEVICE_PASSWORD, &ProtocolHandler::handleDevicePassword},
    {EVT_ID_TOGGLE_FARLINK, &ProtocolHandler::handleToggleFarlink},
};

ProtocolHandler::ProtocolHandler(Connection* connection, DriverSlot* driverSlot)
    : ProtocolHandler(connection ? std::make_unique<ConnectionServerLink>(connection) : nullptr, driverSlot)
{
}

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
    for (uint8_t* message : rxQueue)
        msg::release(message);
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
    struct Row {
        uint8_t type;
        MessageHandler handler;
        uint32_t minPayload;
    };
    static const Row rows[] = {
        {MSG_DEVICE_UNBIND, &ProtocolHandler::handleUnbindAck, sm::StatusSize},
        {MSG_CTRL_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_DEVICE_INFO, &ProtocolHandler::handleDeviceAnnouncement, sm::DeviceInfoBaseSize},
        {MSG_BULK_INTERRUPT_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_GET_PORT_STATUS_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_RESET_PORT_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_SERVER_ERROR, &ProtocolHandler::handleServerErrorText, 0},
        {MSG_CLEAR_STALL_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_RESET_PIPE_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_ABORT_PIPE_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_DRIVER_NOTIFY_32, &ProtocolHandler::forwardToDriver, 0},
        {MSG_DRIVER_REQUEST_33_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_ISO_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_BIND_ACK, &ProtocolHandler::handleBindAck, sm::StatusSize},
        {MSG_SERVER_CONFIG, &ProtocolHandler::handleServerConfigChanged, sm::ServerConfigBaseSize},
        {MSG_TEXT_NOTICE, &ProtocolHandler::handleServerText, sm::TextNoticeBaseSize},
        {MSG_POWER_PORT_ACK, &ProtocolHandler::handlePowerPortAck, sm::StatusSize},
        {MSG_SERVER_ADMIN, &ProtocolHandler::handleStartServerAdmin, 0},
        {MSG_REMOTE_EXEC_ACK, &ProtocolHandler::handleRemoteExecReply, 0},
        {MSG_DRIVER_REQUEST_59_ACK, &ProtocolHandler::forwardToDriver, 0},
        {MSG_LIST_REVERSE_CLIENTS_ACK, &ProtocolHandler::handleListReverseClientsAck, 0},
        {MSG_SERVER_USE_DEVICE, &ProtocolHandler::handleAddressNotice, 0},
        {MSG_ISO_ACK_COMPACT, &ProtocolHandler::expandCompactIsoCompletion, 0},
        {MSG_LIST_IGNORED_ACK, &ProtocolHandler::handleIgnoreListReply, 0},
    };
    messageHandlers.fill(MessageEntry{});
    for (const Row& row : rows)
        messageHandlers[row.type] = MessageEntry{row.handler, row.minPayload};
}

void ProtocolHandler::bindRequestHandlers()
{
    if (!eventTarget) {
        wxLogError("No application object to bind the requests of connection %u on",
                   connection->connectionId());
        return;
    }
    requests = EventBindings(this, requestBindings);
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

bool ProtocolHandler::enqueueReceivedMessage(uint8_t* message)
{
    const size_t length = message ? static_cast<size_t>(msg::totalLength(message)) : 0;
    {
        std::lock_guard<std::mutex> lock(rxMutex);
        if (message && rxQueueBytes + length > ReceiveQueueByteCap) {
            msg::release(message);
            return false;
        }
        rxQueue.push_back(message);
        rxQueueBytes += length;
    }
    rxCondition.notify();
    return true;
}

uint8_t* ProtocolHandler::takeReceivedMessage()
{
    std::unique_lock<std::mutex> lock(rxMutex);
    rxCondition.wait(lock, [this] { return !rxQueue.empty(); });
    uint8_t* message = rxQueue.front();
    rxQueue.pop_front();
    if (message)
        rxQueueBytes -= static_cast<size_t>(msg::totalLength(message));
    return message;
}

void ProtocolHandler::rxThreadRoutine()
{
    for (;;) {
        uint8_t* message = takeReceivedMessage();
        if (!message)
            return;
        dispatchMessage(message);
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
    msg::Ptr message(raw);
    if (!message)
        return;
    const uint8_t type = msg::type(raw);
    const MessageEntry& entry = messageHandlers[type];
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

template <class Payload>
void ProtocolHandler::post(int eventId, const Payload& payload)
{
    if (!eventTarget)
        return;
    postThreadEventPayload(eventTarget, eventId, payload);
}

void ProtocolHandler::send(msg::Ptr message)
{
    if (message)
        connection->sendToServer(message.release());
}

bool ProtocolHandler::stopsAtActingHandler(int eventId)
{
    static const int stopping[] = {EVT_ID_LIST_REVERSE_CLIENTS, EVT_ID_SEND_DEVICE_PASSWORD,
                                   EVT_ID_LIST_IGNORED_DEVICES, EVT_ID_UNIGNORE_DEVICE};
    for (int id : stopping) {
        if (id == eventId)
            return true;
    }
    return false;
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

void ProtocolHandler::forwardToDriver(msg::Ptr message)
{
    queueForDriver(std::move(message));
}

// The driver knows only the full form: the packed data goes back into a slot
// per packet. A completion whose numbers do not add up is dropped (logged).
void ProtocolHandler::expandCompactIsoCompletion(msg::Ptr message)
{
    msg::Ptr expanded = IsoCompactExpansion::expand(std::move(message), connection->connectionId());
    if (expanded)
        queueForDriver(std::move(expanded));
}

void ProtocolHandler::handleDeviceAnnouncement(msg::Ptr message)
{
    DeviceEvent device = sm::readDeviceAnnouncement(message.get());
    device.connectionId = connection->connectionId();
    device.serverSerial = connection->serverSerial();
    device.serverName = connection->serverName();
    device.serverInterfaceName = connection->interfaceName();
    device.connectionUUID = connection->connectionUuid();
    post(EVT_ID_DEVICE_EVENT, device);
}

void ProtocolHandler::handleUnbindAck(msg::Ptr message)
{
    const int32_t status = sm::readStatus(message.get());
    const uint32_t address = msg::address(message.get());
    if (status < 0) {
        MessageBoxEvent box;
        box.text = "There was an error unsharing this device";
        box.style = MessageBoxEvent::StyleError;
        post(EVT_ID_LIST_MESSAGE_BOX, box);
        return;
    }
    queueForDriver(std::move(message));
    UnbindAckEvent ack;
    ack.address = address;
    ack.connectionId = connection->connectionId();
    ack.status = status;
    post(EVT_ID_UNBIND_ACK, ack);
}

void ProtocolHandler::handleBindAck(msg::Ptr message)
{
    const int32_t status = sm::readStatus(message.get());
    const uint32_t address = msg::address(message.get());
    if (!takePendingBind(address)) {
        // A server may not attach devices to this client on its own: only the
        // answer to a bind sent here, once, is taken.
        wxLogWarning("Bind answer for device %u of connection %u that was not asked for dropped; the device is released",
                     address, connection->connectionId());
        send(sr::makeUnbind(address));
        return;
    }
    if (status == sm::BindStatusPasswordNeeded) {
        QualifiedAddressPayload device;
        device.address = address;
        device.connectionId = connection->connectionId();
        post(EVT_ID_DEVICE_PASSWORD_NEEDED, device);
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
        toDriver = false;
    }
    if (toDriver) {
        // The driver link posts the result once the driver has the device and
        // its local address is known, so whatever runs on the result finds
        // the device attached.
        if (DriverSlot::Use driver = useDriver(driverSlot)) {
            driver->queueDriverMessage(message.release(), connection->connectionId());
            return;
        }
    }
    post(EVT_ID_BIND_ACK, ack);
}

void ProtocolHandler::addPendingBind(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bindsMutex);
    pendingBinds.insert(address);
}

bool ProtocolHandler::takePendingBind(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bindsMutex);
    return pendingBinds.erase(address) > 0;
}

void ProtocolHandler::handleServerErrorText(msg::Ptr message)
{
    MessageBoxEvent box;
    box.text = wxString::Format("%s (%s:%d)", translate(sm::readServerErrorText(message.get())),
                                connection->host(), connection->port());
    box.style = MessageBoxEvent::StyleInformation;
    post(EVT_ID_LIST_MESSAGE_BOX, box);
}

void ProtocolHandler::handleServerText(msg::Ptr message)
{
    MessageBoxEvent box;
    box.text = wxString::Format("%s", sm::readNoticeText(message.get()));
    box.style = MessageBoxEvent::StyleInformation;
    post(EVT_ID_MESSAGE_BOX, box);
}

void ProtocolHandler::handleServerConfigChanged(msg::Ptr message)
{
    post(EVT_ID_SERVER_CONFIG_CHANGED, sm::readServerConfig(message.get(), connection->connectionId()));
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
    post(EVT_ID_START_SERVER_ADMIN, admin);
}

void ProtocolHandler::handleRemoteExecReply(msg::Ptr message)
{
    RemoteExecResponse response;
    if (!response.setData(msg::payload(message.get()), msg::payloadLength(message.get()))) {
        wxLogError("Could not keep the administration answer of %u bytes", msg::payloadLength(message.get()));
        return;
    }
    post(EVT_ID_REMOTE_EXEC_RESPONSE, response);
}

void ProtocolHandler::handleListReverseClientsAck(msg::Ptr message)
{
    post(EVT_ID_LIST_REVERSE_CLIENTS_ACK,
         ListReverseClientsAckPayload(connection->serverSerial(), sm::readListText(message.get())));
}

void ProtocolHandler::handleAddressNotice(msg::Ptr message)
{
    QualifiedAddressPayload device;
    device.address = msg::address(message.get());
    device.connectionId = connection->connectionId();
    post(EVT_ID_USE_DEVICE, device);
}

void ProtocolHandler::handleIgnoreListReply(msg::Ptr message)
{
    if (eventTarget)
        postThreadEventString(eventTarget, EVT_ID_IGNORED_DEVICES_LIST, sm::readListText(message.get()));
}

// --- requests --------------------------------------------------------------------

void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine) {
        addPendingBind(request.address);
        send(sr::makeBind(request.address));
    }
    passOn(event, mine);
}

void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine) {
        if (DriverSlot::Use driver = useDriver(driverSlot))
            driver->reservedHook(request.address, request.connectionId);
        send(sr::makeUnbind(request.address));
    }
    passOn(event, mine);
}

void ProtocolHandler::handleRenameServer(wxThreadEvent& event)
{
    RenameServerPayload request;
    const bool mine = readEventPayload(event, request) && connection->isServerName(request.serverSerial);
    if (mine)
        send(sr::makeRenameServer(request.serverName));
    passOn(event, mine);
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event)
{
    RenameServerByHostnamePortEvent request;
    const bool mine = readEventPayload(event, request) && connection->isSameServer(request.host, request.port);
    if (mine)
        send(sr::makeRenameServer(request.newName));
    passOn(event, mine);
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event)
{
    SetDeviceNicknamePayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeSetDeviceNickname(request.idVendor, request.idProduct, request.address, request.nickname,
                                       request.deviceSerial));
    passOn(event, mine);
}

void ProtocolHandler::handleDeviceCommand(wxThreadEvent& event)
{
    AddressConnIdStringPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeDeviceCommand(request.string));
    passOn(event, mine);
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event)
{
    PortPowerControlPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makePowerPort(request.address, request.powerOn));
    passOn(event, mine);
}

void ProtocolHandler::handleRequestServerAdmin(wxThreadEvent& event)
{
    const bool mine = event.GetInt() == connection->connectionId();
    if (mine)
        send(sr::makeGetServerAdmin());
    passOn(event, mine);
}

void ProtocolHandler::handleRemoteExecRequest(wxThreadEvent& event)
{
    EncryptedRequest request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeRemoteExec(request.data(), request.size()));
    passOn(event, mine);
}

void ProtocolHandler::handleSetAdminPassword(wxThreadEvent& event)
{
    EncryptedRequest request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeSetAdminPassword(request.data(), request.size()));
    passOn(event, mine);
}

void ProtocolHandler::handleIgnoreDevice(wxThreadEvent& event)
{
    IgnoreDevicePayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine && serverAtLeast(2, 4, 3)) {
        send(sr::makeIgnoreDevice(request.idVendor, request.idProduct, request.qualifyBySerial,
                                  request.deviceSerial));
    } else if (mine) {
        const ServerVersion v = connection->serverVersion();
        MessageBoxEvent box;
        box.text = wxString::Format("Only supported with server version 2.4.3 or later.\n\nThis server is version %u.%u.%u",
                                    v.major, v.minor, v.revision);
        box.style = MessageBoxEvent::StyleError;
        post(EVT_ID_LIST_MESSAGE_BOX, box);
    }
    passOn(event, mine);
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event)
{
    ReversePayload request;
    const bool mine = readEventPayload(event, request) && connection->isServerName(request.serverSerial);
    if (mine)
        send(sr::makeAddReverseClient(request.clientHost, request.clientPort));
    passOn(event, mine);
}

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event)
{
    ReversePayload request;
    const bool mine = readEventPayload(event, request) && connection->isServerName(request.serverSerial);
    if (mine)
        send(sr::makeRemoveReverseClient(request.clientHost, request.clientPort));
    passOn(event, mine);
}

void ProtocolHandler::handleUnignoreDevice(wxThreadEvent& event)
{
    AddressConnIdStringPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeUnignoreDevice(request.string));
    passOn(event, mine);
}

void ProtocolHandler::handleListReverseClients(wxThreadEvent& event)
{
    StringPayload request;
    const bool mine = readEventPayload(event, request) && connection->isServerName(request.string);
    if (mine)
        send(sr::makeListReverseClients());
    passOn(event, mine);
}

void ProtocolHandler::handleListIgnoredDevices(wxThreadEvent& event)
{
    AddressConnIdStringPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine)
        send(sr::makeListIgnored());
    passOn(event, mine);
}

void ProtocolHandler::handleDevicePassword(wxThreadEvent& event)
{
    AddressConnIdStringPayload request;
    const bool mine = readEventPayload(event, request) && request.connectionId == connection->connectionId();
    if (mine) {
        // The server answers the password with the bind answer.
        addPendingBind(request.address);
        send(sr::makeDevicePassword(request.address, request.string));
    }
    passOn(event, mine);
}

void ProtocolHandler::handleToggleFarlink(wxThreadEvent& event)
{
    ToggleFarlinkPayload request;
    const bool mine = readEventPayload(event, request) && connection->isServerName(request.serverSerial);
    if (mine)
        send(sr::makeSetFarlink(request.on));
    passOn(event, mine);
}
