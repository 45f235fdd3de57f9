/*
 * Passes messages between the USB driver and the server connections. Messages from the driver
 * enter at handleDriverRxMsg, go through a handler table and reach a server through
 * DriverServerRoute. Messages for the driver are queued in txQueue, limited by bytes, and taken
 * out by the driverTx functions. In between, a table maps a connection id and server address to a
 * one-byte local address; a DeviceTicket records that mapping when a message is queued, to be
 * checked again later. txMutex guards the queue, addressMutex the table with its index, and
 * devicesMutex the devices in use.
 */
#include "core/driverlink/ClientDriver.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "core/session/ConnectionManager.h"
#include "core/wire/LoginMessages.h"
#include "core/wire/MessageTypes.h"
#include "core/wire/ServerMessages.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/SetDebugLevelPayload.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {
// Compares as a tuple, major number first: against 1.8.1, version 1.7.9 is at most that, while
// 1.8.2 and 2.0.0 are not.
bool versionAtMost(const ServerVersion& version, uint8_t major, uint8_t minor, uint8_t revision)
{
    return std::tie(version.major, version.minor, version.revision) <= std::tie(major, minor, revision);
}
} // namespace

ClientDriver::ClientDriver(Application* owner, bool runningAsService) : owner(owner), runningAsService(runningAsService)
{
    // The rows of core/wire/MessageTypes.def that the driver sends; each
    // type's fixed part comes from its row too.
    struct Row {
        uint8_t type;
        Handler handler;
    };
    // The .def file is expanded in place: MESSAGE_TYPE rows vanish and each DRIVER_MESSAGE row
    // becomes one table entry. Types without such a row keep an empty handler, which
    // handleDriverRxMsg rejects.
    static constexpr Row table[] = {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly)
#define DRIVER_MESSAGE(name, code, routes, minPayload, handler) {name, &ClientDriver::handler},
#include "core/wire/MessageTypes.def"
    };
    for (const Row& row : table)
        handlers[row.type] = HandlerEntry{row.handler, msg::findType(row.type)->minPayload};
    // The connections are reached through the owner's connection manager
    // when it exists already; otherwise the manager sets itself when made.
    if (DriverServerRoute* route = owner ? owner->driverServerRoute() : nullptr)
        setServerRoute(route);
    bindThreadEvents();
}

ClientDriver::~ClientDriver()
{
    unbindThreadEvents();
}

void ClientDriver::bindThreadEvents()
{
    events = EventBindings(this,
                           {
                               onEvent<EVT_ID_DRIVER_SHUTDOWN>(&ClientDriver::handleStopRequest),
                               onEvent<EVT_ID_CONNECTION_EVENT>(&ClientDriver::handleConnectionEvent),
                               onEvent<EVT_ID_DEVICE_EVENT>(&ClientDriver::handleDeviceEvent),
                               onEvent<EVT_ID_DRIVER_DEBUG_LEVEL>(&ClientDriver::handleSetDriverDebugLevel),
                               onEvent<EVT_ID_DRIVER_TEXT_COMMAND>(&ClientDriver::handleDriverTextCommand),
                           });
}

void ClientDriver::unbindThreadEvents()
{
    events.reset();
}

void ClientDriver::reservedHook(uint32_t, uint16_t) { }

void ClientDriver::handleDriverTextCommand(const wxString&) { }

void ClientDriver::handlePlatformDriverMsg(uint8_t* message, uint16_t)
{
    msg::release(message);
}

bool ClientDriver::traceMessages() const
{
    return owner && owner->traceUsbMessages;
}

// Owns the message from here on: it is released on both reject paths and otherwise passed to the
// handler, which must release it or hand it on.
void ClientDriver::handleDriverRxMsg(uint8_t* message, uint16_t connectionId)
{
    uint8_t type = msg::type(message);
    // The range test comes before the table access, so a type outside the table gets an empty
    // entry and is treated like one without a handler.
    const HandlerEntry entry = type < HandlerCount ? handlers[type] : HandlerEntry{};
    if (!entry.handler) {
        wxLogWarning("ClientDriver no handler function for msg %d", type);
        msg::release(message);
        return;
    }
    if (traceMessages())
        wxLogMessage("d->u:%02d %02d", type, msg::address(message));
    const uint32_t length = msg::payloadLength(message);
    // Checked once here so that handlers may read their fixed part without a test of their own, as
    // handleHubLoginAck does with the version byte.
    if (length < entry.minPayload) {
        wxLogWarning("Dropped %s from the driver: %u payload bytes, shorter than its %u-byte fixed part",
                     msg::typeName(type), length, entry.minPayload);
        msg::release(message);
        return;
    }
    (this->*entry.handler)(message, connectionId);
}

void ClientDriver::handleHubLoginAck(uint8_t* message, uint16_t)
{
    const uint8_t version = msg::payload(message)[login_messages::HubLoginAckVersionOffset];
    wxLogInfo("Connected to the %s Driver (Version %d)", ProductName, version);
    {
        // The version is stored and signalled under loginMutex, so a thread that tests it under
        // the same lock cannot miss the signal between its test and its wait.
        std::lock_guard<std::mutex> lock(loginMutex);
        driverVersion.store(version);
        loginCondition.notify_all();
    }
    msg::release(message);
}

void ClientDriver::handleHubLogoutAck(uint8_t* message, uint16_t)
{
    msg::release(message);
}

// Takes over the message: either sendToServer returns true and the route has it, or it is released
// here. The rule lets the type be adapted to the server's version; null means no such change is
// asked for.
void ClientDriver::forward(uint8_t* message, uint16_t connectionId, DriverServerRoute::TypeRule rule)
{
    if (!message)
        return;
    DriverServerRoute* route = serverRoute.load();
    // Id 0 is what an unmapped local address expands to: no server has it.
    if (!route || connectionId == 0 || connectionId == OwnConnectionId ||
        !route->sendToServer(connectionId, message, rule))
        msg::release(message);
}

void ClientDriver::forwardDriverMsgToServer(uint8_t* message, uint16_t connectionId)
{
    forward(message, connectionId, nullptr);
}

// Servers up to and including 1.8.1 get MSG_CLEAR_STALL instead; from 1.8.2 on the type stays as
// it is.
uint8_t ClientDriver::resetPipeAndClearStallType(uint8_t type, const ServerVersion& version)
{
    return versionAtMost(version, 1, 8, 1) ? static_cast<uint8_t>(MSG_CLEAR_STALL) : type;
}

// The same scheme with a later limit: 1.8.7 still gets MSG_RESET_PORT, 1.8.8 the original type.
uint8_t ClientDriver::resetPortWithSelectType(uint8_t type, const ServerVersion& version)
{
    return versionAtMost(version, 1, 8, 7) ? static_cast<uint8_t>(MSG_RESET_PORT) : type;
}

uint8_t ClientDriver::isoTransferType(uint8_t type, const ServerVersion& version)
{
    // Compact form from 3.8 on: 3.7 keeps the given type, while 3.8, 3.10 and 4.0 get
    // MSG_ISO_COMPACT. The minor number counts only when the major number is 3.
    bool compact = version.major > 3 || (version.major == 3 && version.minor >= 8);
    return compact ? static_cast<uint8_t>(MSG_ISO_COMPACT) : type;
}

void ClientDriver::forwardIsoTransfer(uint8_t* message, uint16_t connectionId)
{
    forward(message, connectionId, &ClientDriver::isoTransferType);
}

void ClientDriver::forwardResetPipeAndClearStall(uint8_t* message, uint16_t connectionId)
{
    forward(message, connectionId, &ClientDriver::resetPipeAndClearStallType);
}

void ClientDriver::forwardResetPortWithSelect(uint8_t* message, uint16_t connectionId)
{
    forward(message, connectionId, &ClientDriver::resetPortWithSelectType);
}

void ClientDriver::dispatchPlatformDriverMsg(uint8_t* message, uint16_t connectionId)
{
    handlePlatformDriverMsg(message, connectionId);
}

// Entry point for callers that hold no ticket, and it takes over the message. The link's own
// messages skip the address check, bind answers are counted, and everything else needs a device
// that is mapped or has a bind answer queued.
void ClientDriver::queueDriverMessage(uint8_t* message, uint16_t connectionId)
{
    if (!message)
        return; // the queue carries no stop signal: a null message is nobody's
    if (connectionId == OwnConnectionId) {
        enqueue(message, connectionId);
        return;
    }
    // Type and address are read now because the message may be gone once it has been queued or
    // released.
    const uint8_t type = msg::type(message);
    const uint32_t serverAddress = msg::address(message);
    if (type == MSG_BIND_ACK) {
        // Its device gets its local address on the transmit thread, in the
        // queue's order; until then what the server sends for the device
        // waits behind it in the queue.
        {
            std::lock_guard<std::mutex> lock(addressMutex);
            ++addressIndex[indexKey(connectionId, serverAddress)].queuedBinds;
        }
        // Queued only after the count was raised. The other way round, the transmit thread could
        // handle the answer first and find no queued bind to take off, leaving the pair pending.
        enqueue(message, connectionId);
        return;
    }
    // Decided on the caller's thread, before the message takes room in the
    // queue and time of the transmit thread.
    const DeviceTicket ticket = deviceTicket(serverAddress, connectionId);
    if (!ticket) {
        DeviceTicket::refuse(type, serverAddress, connectionId);
        msg::release(message);
        return;
    }
    enqueue(message, connectionId, ticket);
}

// For callers that already have a ticket, so no address lookup is made. With wake false the
// waiting thread is not signalled, which lets a caller queue several messages and signal once with
// the last.
void ClientDriver::queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket, bool wake)
{
    if (message)
        enqueue(message, connectionId, ticket, wake);
}

// A mapped pair gives its local address with the slot's current generation. A pair without an
// address is pending while a bind answer for it is queued, and otherwise yields an empty ticket,
// which counts as a refusal.
DeviceTicket ClientDriver::deviceTicket(uint32_t serverAddress, uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    auto it = addressIndex.find(indexKey(connectionId, serverAddress));
    if (it == addressIndex.end())
        return DeviceTicket{};
    const uint8_t local = it->second.localAddress;
    if (local != 0)
        return DeviceTicket::mapped(local, addressTable[local].generation);
    return it->second.queuedBinds > 0 ? DeviceTicket::pending() : DeviceTicket{};
}

uint8_t ClientDriver::mapBindAnswer(uint32_t serverAddress, uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    // The address is assigned before the count drops, so the index entry survives the last queued
    // answer. If the table is full the result is 0, and the entry goes away with that last answer.
    const uint8_t local = compressLocked(serverAddress, connectionId);
    unqueueBindLocked(connectionId, serverAddress);
    return local;
}

void ClientDriver::unqueueBindAnswer(uint16_t connectionId, uint32_t serverAddress)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    unqueueBindLocked(connectionId, serverAddress);
}

void ClientDriver::unqueueBindLocked(uint16_t connectionId, uint32_t serverAddress)
{
    auto it = addressIndex.find(indexKey(connectionId, serverAddress));
    if (it == addressIndex.end() || it->second.queuedBinds == 0)
        return;
    // An index entry lives as long as it has a local address or a queued bind. With two answers
    // queued for an unmapped pair, the first call leaves a count of 1 and the second erases the
    // entry.
    if (--it->second.queuedBinds == 0 && it->second.localAddress == 0)
        addressIndex.erase(it);
}

// Takes ownership at once, so a refused message is freed as well. The length is counted against
// TxQueueByteCap; a message that exactly reaches the cap is still accepted.
void ClientDriver::enqueue(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket, bool wake)
{
    const size_t length = static_cast<size_t>(msg::totalLength(message));
    auto item = std::make_unique<TxItem>();
    item->message.reset(message);
    item->connectionId = connectionId;
    item->ticket = ticket;
    {
        std::unique_lock<std::mutex> lock(txMutex);
        // The link's own messages are small and always go.
        if (connectionId != OwnConnectionId && txQueueBytes + length > TxQueueByteCap) {
            // Remembers the last connection that was asked to close, so a run of refused messages
            // from one connection posts a single close request until the queue has emptied.
            const bool close = overflowClosed != connectionId;
            overflowClosed = connectionId;
            // Unlocked first because refusing may take addressMutex, post events and send to the
            // server, none of which should hold up the queue.
            lock.unlock();
            refuseOverCap(std::move(item->message), connectionId, close);
            return;
        }
        txQueueBytes += length;
        txQueue.push_back(std::move(item));
    }
    // Signalled after the unlock: the woken transmit thread does not run
    // straight into the queue's lock still held here.
    if (wake)
        txCondition.notify();
}

// Drops the message, which its owner pointer frees on return. A bind answer needs more: its count
// from queueDriverMessage is taken back, or the pair would stay pending, and the bind is reported
// as failed. This happens even when no further close request is posted.
void ClientDriver::refuseOverCap(msg::Ptr message, uint16_t connectionId, bool closeConnection)
{
    const uint8_t type = msg::type(message.get());
    if (type == MSG_BIND_ACK) {
        unqueueBindAnswer(connectionId, msg::address(message.get()));
        failBind(msg::address(message.get()), connectionId, BindAckEvent::LocalRefusal::DriverRefused);
    }
    if (!closeConnection)
        return;
    wxLogMessage("Connection %u passed the %zu bytes the driver's queue may hold, closing it", connectionId,
                 TxQueueByteCap);
    if (wxEvtHandler* target = appObject())
        postEvent<EVT_ID_CLOSE_CONNECTION>(target, connectionId);
}

// The caller must hold txMutex and have checked that the queue is not empty.
std::unique_ptr<ClientDriver::TxItem> ClientDriver::popTxItem()
{
    std::unique_ptr<TxItem> item = std::move(txQueue.front());
    txQueue.pop_front();
    // The length is read from the message again, so it must not change while the message is
    // queued, or txQueueBytes would drift.
    txQueueBytes -= static_cast<size_t>(msg::totalLength(item->message.get()));
    if (txQueue.empty())
        overflowClosed = 0;
    return item;
}

// Returns only with a message, never null. A thread waiting here is therefore released only by
// something being queued.
std::unique_ptr<ClientDriver::TxItem> ClientDriver::driverTxBlockingTake()
{
    std::unique_ptr<TxItem> item;
    {
        std::unique_lock<std::mutex> lock(txMutex);
        txCondition.wait(lock, [this] { return !txQueue.empty(); });
        item = popTxItem();
    }
    // Logged after the lock is gone, so that tracing does not delay threads that are queueing.
    traceTaken(*item);
    return item;
}

std::unique_ptr<ClientDriver::TxItem> ClientDriver::driverTxTryTake()
{
    std::unique_ptr<TxItem> item;
    {
        std::lock_guard<std::mutex> lock(txMutex);
        if (txQueue.empty())
            return item;
        item = popTxItem();
    }
    traceTaken(*item);
    return item;
}

// Waits at most the given time and returns null if the queue is still empty by then.
std::unique_ptr<ClientDriver::TxItem> ClientDriver::driverTxTakeFor(std::chrono::milliseconds timeout)
{
    std::unique_ptr<TxItem> item;
    {
        std::unique_lock<std::mutex> lock(txMutex);
        if (!txCondition.waitFor(lock, timeout, [this] { return !txQueue.empty(); }))
            return item;
        item = popTxItem();
    }
    traceTaken(*item);
    return item;
}

void ClientDriver::traceTaken(const TxItem& item) const
{
    if (traceMessages())
        wxLogMessage("u->d:%02d %02d", msg::type(item.message.get()), msg::address(item.message.get()));
}

uint8_t ClientDriver::compressAddress(uint32_t serverAddress, uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    return compressLocked(serverAddress, connectionId);
}

// Returns the address the pair already holds, or gives it the lowest free one; 0 means none. The
// caller must hold addressMutex. Asking twice for a pair therefore yields the same address.
uint8_t ClientDriver::compressLocked(uint32_t serverAddress, uint16_t connectionId)
{
    // Id 0 is what an unmapped local address expands to: no connection has it.
    if (connectionId == 0)
        return 0;
    if (const uint8_t held = findLocked(serverAddress, connectionId))
        return held;
    // A new pair (a bind answer, rare): the lowest free address; one server
    // may take them all.
    size_t firstFree = 0;
    for (size_t local = FirstLocalAddress; local <= LastLocalAddress && firstFree == 0; ++local) {
        const AddressSlot& slot = addressTable[local];
        // A slot is free when both fields are 0. As connection id 0 was turned away above, a real
        // device with server address 0 still counts as taken.
        if (slot.serverAddress == 0 && slot.connectionId == 0)
            firstFree = local;
    }
    // A full table is no fault of this program: the refused bind tells the
    // person once (the application's message), so nothing is logged here.
    if (firstFree == 0)
        return 0;
    addressTable[firstFree].serverAddress = serverAddress;
    addressTable[firstFree].connectionId = connectionId;
    // Table and index must change together under the lock. An entry that already exists because of
    // a queued bind keeps its count.
    addressIndex[indexKey(connectionId, serverAddress)].localAddress = static_cast<uint8_t>(firstFree);
    return static_cast<uint8_t>(firstFree);
}

uint8_t ClientDriver::findLocalAddress(uint32_t serverAddress, uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    return findLocked(serverAddress, connectionId);
}

uint8_t ClientDriver::findLocked(uint32_t serverAddress, uint16_t connectionId) const
{
    auto it = addressIndex.find(indexKey(connectionId, serverAddress));
    return it == addressIndex.end() ? 0 : it->second.localAddress;
}

// Resolves a ticket when its message is about to leave; 0 means the device no longer has that
// address. A pending ticket is looked up afresh, since its bind answer was ahead of it in the
// queue.
uint8_t ClientDriver::localAddressFor(const DeviceTicket& ticket, uint32_t serverAddress, uint16_t connectionId)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    if (ticket.kind == DeviceTicket::Kind::Pending)
        return findLocked(serverAddress, connectionId);
    if (ticket.kind != DeviceTicket::Kind::Mapped || ticket.localAddress < FirstLocalAddress ||
        ticket.localAddress > LastLocalAddress)
        return 0;
    // The one look the ticket still needs: its address may have been
    // released, and given to another device, while the message was queued.
    const AddressSlot& slot = addressTable[ticket.localAddress];
    // If address 5 was ticketed at generation 2, then released and reassigned, its slot is at
    // generation 3 and the old message is refused. This holds even when the same device got the
    // address back.
    const bool same = slot.generation == ticket.generation && slot.serverAddress == serverAddress &&
        slot.connectionId == connectionId;
    return same ? ticket.localAddress : 0;
}

// Works in place: the local address is read from the first byte, then all four bytes are
// overwritten with the server address. A local address that is out of range or free gives
// connection id 0, which forward refuses.
uint16_t ClientDriver::expandAddress(uint8_t* addressField)
{
    uint8_t local = addressField[0];
    AddressSlot slot;
    {
        std::lock_guard<std::mutex> lock(addressMutex);
        if (local >= FirstLocalAddress && local <= LastLocalAddress)
            slot = addressTable[local];
    }
    msg::writeLe32(addressField, slot.serverAddress);
    return static_cast<uint16_t>(slot.connectionId);
}

void ClientDriver::releaseConnectionAddresses(uint16_t connectionId)
{
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(addressMutex);
        // The release is called before "|| freed" is evaluated; in the opposite order the short
        // circuit would skip every slot after the first one freed.
        for (size_t local = FirstLocalAddress; local <= LastLocalAddress; ++local)
            if (static_cast<uint16_t>(addressTable[local].connectionId) == connectionId)
                freed = releaseSlotLocked(local) || freed;
    }
    // Posted once after the unlock, however many addresses were freed.
    if (freed)
        localAddressFreed();
}

void ClientDriver::releaseDeviceAddress(uint16_t connectionId, uint32_t serverAddress)
{
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(addressMutex);
        const uint8_t local = findLocked(serverAddress, connectionId);
        freed = local != 0 && releaseSlotLocked(local);
    }
    if (freed)
        localAddressFreed();
}

// Frees one slot and returns false if it was free already. The caller must hold addressMutex.
bool ClientDriver::releaseSlotLocked(size_t local)
{
    AddressSlot& slot = addressTable[local];
    if (slot.serverAddress == 0 && slot.connectionId == 0)
        return false;
    // The key is built from the slot, so this has to come before the fields are zeroed. An entry
    // with binds still queued stays, so the pair remains pending.
    auto it = addressIndex.find(indexKey(static_cast<uint16_t>(slot.connectionId), slot.serverAddress));
    if (it != addressIndex.end()) {
        it->second.localAddress = 0;
        if (it->second.queuedBinds == 0)
            addressIndex.erase(it);
    }
    slot.serverAddress = 0;
    slot.connectionId = 0;
    // Makes the tickets issued for the former holder of this address invalid.
    ++slot.generation;
    return true;
}

void ClientDriver::localAddressFreed()
{
    if (wxEvtHandler* target = appObject())
        postEvent<EVT_ID_LOCAL_ADDRESS_FREED>(target);
}

int ClientDriver::devicesInUseCount()
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    return static_cast<int>(devicesInUse.size());
}

void ClientDriver::addDeviceInUse(uint16_t connectionId, uint32_t serverAddress)
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    devicesInUse.insert(DevicePair(connectionId, serverAddress));
}

void ClientDriver::removeDeviceInUse(uint16_t connectionId, uint32_t serverAddress)
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    devicesInUse.erase(DevicePair(connectionId, serverAddress));
}

void ClientDriver::unbindAllDevicesInUse()
{
    // Held over the whole loop so that bindDelivered cannot add a device that clear would then
    // forget without an unbind. The queue lock is taken inside this one, so code holding txMutex
    // must not ask for devicesMutex.
    std::lock_guard<std::mutex> lock(devicesMutex);
    for (const auto& pair : devicesInUse)
        enqueue(makeDeviceUnbindMsg(pair.second), static_cast<uint16_t>(pair.first));
    devicesInUse.clear();
}

void ClientDriver::failBind(uint32_t serverAddress, uint16_t connectionId, BindAckEvent::LocalRefusal reason)
{
    // The result is posted before the release goes out: the application
    // knows the device was refused here before the server announces it free
    // again, and does not ask for it at once.
    postBindResult(serverAddress, connectionId, BindAckEvent::ResultFailed, reason);
    // A null message from a failed allocation is ignored by forward, and one that cannot be sent
    // is released there.
    forward(msg::allocate(MSG_UNBIND, 0, serverAddress), connectionId, nullptr);
}

// The device is recorded as in use before success is posted, so a receiver of the result already
// finds it counted.
void ClientDriver::bindDelivered(uint16_t connectionId, uint32_t serverAddress)
{
    addDeviceInUse(connectionId, serverAddress);
    postBindResult(serverAddress, connectionId, server_messages::BindResultSuccess, BindAckEvent::LocalRefusal::None);
}

void ClientDriver::postBindResult(uint32_t serverAddress, uint16_t connectionId, int32_t resultCode,
                                  BindAckEvent::LocalRefusal reason)
{
    BindAckEvent ack;
    ack.address = serverAddress;
    ack.connectionId = connectionId;
    ack.resultCode = resultCode;
    ack.localRefusal = reason;
    if (wxEvtHandler* target = appObject())
        postEvent<EVT_ID_BIND_ACK>(target, ack);
}

void ClientDriver::handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection)
{
    // Skipped so that other handlers of the same event still receive it.
    event.Skip();
    if (connection.state != ConnectionEvent::StateClosed)
        return;
    std::lock_guard<std::mutex> lock(devicesMutex);
    for (auto it = devicesInUse.begin(); it != devicesInUse.end();) {
        if (it->first != connection.connectionId) {
            ++it;
            continue;
        }
        enqueue(makeDeviceUnbindMsg(it->second), connection.connectionId);
        // erase returns the next element, so the iterator is advanced by hand only for devices of
        // other connections.
        it = devicesInUse.erase(it);
    }
    // Queued last, so the unbinds are taken out before it. It is sent even when no device was in
    // use, because a pair can hold a local address without being in that set.
    enqueue(makeReleaseAddressesMsg(connection.connectionId), connection.connectionId);
}

void ClientDriver::handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device)
{
    event.Skip();
    if (device.state != 0)
        return;
    // The server no longer offers a device this computer uses: unplug it
    // here, as when its connection closes, so that its local address is
    // free when the device comes back.
    std::lock_guard<std::mutex> lock(devicesMutex);
    // Only a device that was really in use is unbound, so a repeated event for the same device
    // queues nothing more.
    if (devicesInUse.erase(DevicePair(device.connectionId, device.address)) != 0)
        enqueue(makeDeviceUnbindMsg(device.address), device.connectionId);
}

// Events are unbound first so that nothing new is handled during the shutdown. The connections are
// told to stop only after the delayed messages and the driver side have been stopped.
void ClientDriver::handleStopRequest()
{
    unbindThreadEvents();
    stopDelayedDriverMessages();
    stop();
    postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(appObject());
}

uint8_t* ClientDriver::makeHubLoginMsg()
{
    return msg::allocate(MSG_HUB_LOGIN, 0);
}

uint8_t* ClientDriver::makeHubLogoutMsg()
{
    return msg::allocate(MSG_HUB_LOGOUT, 0);
}

uint8_t* ClientDriver::makeDeviceUnbindMsg(uint32_t serverAddress)
{
    return msg::allocate(MSG_DEVICE_UNBIND, 0, serverAddress);
}

// The address field carries the connection id here, not a device address.
uint8_t* ClientDriver::makeReleaseAddressesMsg(uint16_t connectionId)
{
    return msg::allocate(MSG_RELEASE_ADDRESSES, 0, connectionId);
}

uint8_t* ClientDriver::makeSetDebugLevelMsg(int8_t level, const wxString& text)
{
    // The server's layout; the driver reads the text in the local code page.
    uint8_t* message = msg::allocate(MSG_SET_DEBUG_LEVEL, login_messages::DebugLevelPayloadSize);
    if (!message)
        return nullptr;
    uint8_t* payload = msg::payload(message);
    // The level takes the first byte, so -1 is sent as 255, and the text follows from the second
    // byte.
    payload[0] = static_cast<uint8_t>(level);
    wxCharBuffer converted = text.mb_str(wxConvLibc);
    const char* bytes = converted.data() ? converted.data() : "";
    size_t length = converted.data() ? std::strlen(bytes) : 0;
    // Text longer than the field is cut to fit. If the conversion gave no data, the length is 0
    // and nothing is copied.
    std::memcpy(payload + 1, bytes, std::min(length, login_messages::DebugLevelTextField));
    return message;
}

uint8_t* ClientDriver::makeDriverCommandMsg(const char* text)
{
    // A null text counts as empty. The payload is one byte longer than the text: "abc" takes 4
    // bytes and an empty text 1.
    size_t length = text ? std::strlen(text) : 0;
    uint8_t* message = msg::allocate(MSG_DRIVER_COMMAND, static_cast<uint32_t>(length + 1));
    if (message && length > 0)
        std::memcpy(msg::payload(message), text, length);
    return message;
}
