#pragma once
// The client's end of the channel to the virtual USB host controller driver,
// platform-neutral: dispatches the driver's messages through a table by type,
// forwards the driver's USB traffic to the server connections, queues the
// messages for the driver, maps each (connection, server device address) pair
// onto a local address 4..254 that the driver uses, keeps the set of devices
// in use through the driver and builds the driver-side control messages. The
// platform subclass opens the driver and runs the receive and transmit
// threads that move messages between the driver and this base.
//
// Threads: the receive thread runs handleDriverRxMsg, expandAddress and every
// table handler; the transmit thread runs driverTxBlockingTake, driverTxTryTake,
// driverTxTakeFor, mapBindAnswer, localAddressFor and
// releaseConnectionAddresses; queueDriverMessage, queueDriverTraffic and
// deviceTicket run on the thread of their caller; the main thread runs the
// thread-event handlers. Lock order: the devices mutex and the
// login mutex may each be held while the transmit mutex is taken, never the
// reverse; the address mutex is never held together with another lock of this
// class.

#include "contract/EventBindings.h"
#include "contract/ProductIdentity.h"
#include "platform/QueueSignal.h"
#include "core/session/DriverLinkPort.h"
#include "core/session/DriverServerRoute.h"
#include "core/driverlink/IsoCompletionQueue.h"
#include "core/wire/Message.h"
#include "payloads/BindAckEvent.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

class Application;

class ClientDriver : public wxObject, public DriverLinkPort {
public:
    static constexpr const char* ProductName = kProductDisplayName;
    // The connection id of the driver link's own messages.
    static constexpr uint16_t OwnConnectionId = 0xFFFF;
    static constexpr uint8_t FirstLocalAddress = 4;
    static constexpr uint8_t LastLocalAddress = 254;
    static constexpr uint8_t VersionUnknown = 0xFF;
    static constexpr size_t HandlerCount = 255;
    // Bytes of server messages the transmit queue may hold: two of the
    // largest messages and far more than the driver keeps in flight for
    // full-speed devices. The connection whose message would pass it closes.
    static constexpr size_t TxQueueByteCap = 24u * 1024 * 1024;

    // One entry of the transmit queue.
    struct TxItem {
        msg::Ptr message;
        uint16_t connectionId = 0;
        // How the transmit side finds the device's local address.
        DeviceTicket ticket = DeviceTicket::pending();
    };

    ClientDriver(Application* owner, bool runningAsService);
    ~ClientDriver() override;
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    virtual bool start() = 0;
    virtual void stop() = 0;
    void reservedHook(uint32_t address, uint16_t connectionId) override;
    // The event is given too, so that a link may let it pass on.
    virtual void handleSetDriverDebugLevel(wxThreadEvent& event, const SetDebugLevelPayload& level) = 0;
    virtual void handleDriverTextCommand(const wxString& command);
    virtual void handlePlatformDriverMsg(uint8_t* message, uint16_t connectionId);

    // The way to the server connections; set by the owner before start and
    // kept by it for the link's lifetime. Without one, driver traffic for
    // servers is dropped.
    void setServerRoute(DriverServerRoute* route) override { serverRoute.store(route); }

    // Every message from the driver, its address already expanded; takes it over.
    void handleDriverRxMsg(uint8_t* message, uint16_t connectionId);
    // Any thread; takes the message over. 0xFFFF: a message for the driver
    // itself. A server's message for a device that neither has a local
    // address nor a bind answer ahead of it in the queue is dropped here
    // (logged).
    void queueDriverMessage(uint8_t* message, uint16_t connectionId) override;
    // One lock and one look into the device index.
    DeviceTicket deviceTicket(uint32_t serverAddress, uint16_t connectionId) override;
    void queueDriverTraffic(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket, bool wake) override;
    void wakeTransmit() override { txCondition.notify(); }
    // Transmit thread only: blocks until an item is queued.
    std::unique_ptr<TxItem> driverTxBlockingTake();
    // Transmit thread only: the next item, or null at once when none is queued.
    std::unique_ptr<TxItem> driverTxTryTake();
    // Transmit thread only: the next item, or null when none is queued
    // within `timeout`.
    std::unique_ptr<TxItem> driverTxTakeFor(std::chrono::milliseconds timeout);
    // Any thread; takes the message over and queues it for the driver
    // `delay` from now (client-made isochronous completions). The delay runs
    // on a thread of this link, so nothing waits for it beyond the link.
    void queueDelayedDriverMessage(uint8_t* message, uint16_t connectionId, std::chrono::milliseconds delay) override
    {
        delayedMessages.schedule(msg::Ptr(message), connectionId, delay);
    }

    // The pair's local address, given out when the pair is new; 0 when no
    // local address is left.
    uint8_t compressAddress(uint32_t serverAddress, uint16_t connectionId);
    // The pair's local address when it has one, else 0; gives none out.
    uint8_t findLocalAddress(uint32_t serverAddress, uint16_t connectionId);
    // The local address a queued message is written to the driver with, by
    // its ticket: the ticket's address while it is still in the generation
    // the ticket names and holds the message's device, else the pair's; 0
    // when the device has none.
    uint8_t localAddressFor(const DeviceTicket& ticket, uint32_t serverAddress, uint16_t connectionId);
    // Rewrites a message's 32-bit address field (local address in its low
    // byte) to the server device address; gives the connection id, 0 when
    // the local address has no mapping.
    uint16_t expandAddress(uint8_t* addressField);
    // Frees the connection's local addresses; the application hears of it
    // when one was held.
    void releaseConnectionAddresses(uint16_t connectionId);
    // Frees the device's local address, once the driver has let the device
    // go; the application hears of it when there was one.
    void releaseDeviceAddress(uint16_t connectionId, uint32_t serverAddress);

    int devicesInUseCount();
    uint8_t getDriverVersion() const { return driverVersion.load(); }
    bool isRunningAsService() const { return runningAsService; }

    static uint8_t* makeHubLoginMsg();
    static uint8_t* makeHubLogoutMsg();
    static uint8_t* makeSetDebugLevelMsg(int8_t level, const wxString& text);
    static uint8_t* makeDriverCommandMsg(const char* text);
    static uint8_t* makeDeviceUnbindMsg(uint32_t serverAddress);
    static uint8_t* makeReleaseAddressesMsg(uint16_t connectionId);

    // The rules of the rewriting forwarders, by server version.
    static uint8_t resetPipeAndClearStallType(uint8_t type, const ServerVersion& version);
    static uint8_t resetPortWithSelectType(uint8_t type, const ServerVersion& version);
    static uint8_t isoTransferType(uint8_t type, const ServerVersion& version);

protected:
    using DevicePair = std::pair<uint32_t, uint32_t>; // connection id, server device address

    void bindThreadEvents();
    void unbindThreadEvents();
    void handleStopRequest();
    void handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection);
    // A device in use that its server announces gone is unplugged at once.
    void handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device);

    // Table handlers: each takes a message and its connection id over.
    void handleHubLoginAck(uint8_t* message, uint16_t connectionId);
    void handleHubLogoutAck(uint8_t* message, uint16_t connectionId);
    void forwardDriverMsgToServer(uint8_t* message, uint16_t connectionId);
    void forwardIsoTransfer(uint8_t* message, uint16_t connectionId);
    void forwardResetPipeAndClearStall(uint8_t* message, uint16_t connectionId);
    void forwardResetPortWithSelect(uint8_t* message, uint16_t connectionId);
    void dispatchPlatformDriverMsg(uint8_t* message, uint16_t connectionId);
    // Ends the delayed deliveries and releases those still waiting.
    void stopDelayedDriverMessages() { delayedMessages.stop(); }

    // Bookkeeping of delivered binds and unbinds (transmit thread).
    void addDeviceInUse(uint16_t connectionId, uint32_t serverAddress);
    void removeDeviceInUse(uint16_t connectionId, uint32_t serverAddress);
    // Queues one MSG_DEVICE_UNBIND per device in use and empties the set.
    void unbindAllDevicesInUse();
    // A bind answer that cannot reach the driver: the server is asked to
    // release the device again, and the use is reported failed.
    void failBind(uint32_t serverAddress, uint16_t connectionId,
                  BindAckEvent::LocalRefusal reason = BindAckEvent::LocalRefusal::NoLocalAddress);
    // A queued bind answer is given its device's local address (0 when none
    // is left), and its device's traffic is judged by that from now on.
    uint8_t mapBindAnswer(uint32_t serverAddress, uint16_t connectionId);
    // A queued bind answer will not reach the driver.
    void unqueueBindAnswer(uint16_t connectionId, uint32_t serverAddress);
    // A bind answer the driver has taken: the device is in use here, and the
    // bind result goes out now that its local address is known.
    void bindDelivered(uint16_t connectionId, uint32_t serverAddress);

    Application* owner;
    const bool runningAsService;
    std::atomic<uint8_t> driverVersion{VersionUnknown};
    std::mutex loginMutex;
    std::condition_variable loginCondition;

private:
    using Handler = void (ClientDriver::*)(uint8_t* message, uint16_t connectionId);
    struct HandlerEntry {
        Handler handler = nullptr;
        // The fixed part a message of this type must carry to be read.
        uint32_t minPayload = 0;
    };
    struct AddressSlot {
        uint32_t serverAddress = 0;
        uint32_t connectionId = 0;
        // Changes each time the slot is released: a ticket of an earlier
        // holder no longer matches.
        uint32_t generation = 0;
    };
    // A device the driver has or is about to have: its local address (0
    // until its bind answer is mapped) and its bind answers in the queue.
    struct IndexEntry {
        uint8_t localAddress = 0;
        uint32_t queuedBinds = 0;
    };
    static uint64_t indexKey(uint16_t connectionId, uint32_t serverAddress)
    {
        return (static_cast<uint64_t>(connectionId) << 32) | serverAddress;
    }

    void forward(uint8_t* message, uint16_t connectionId, DriverServerRoute::TypeRule rule);
    void postBindResult(uint32_t serverAddress, uint16_t connectionId, int32_t resultCode,
                        BindAckEvent::LocalRefusal reason);
    // Tells the application that a device waiting for a local address may
    // get one now (EVT_ID_LOCAL_ADDRESS_FREED).
    void localAddressFreed();
    // Queues without the check of a server's message: the link's own
    // messages, the unbinds of its devices in use and the checked traffic.
    void enqueue(uint8_t* message, uint16_t connectionId, const DeviceTicket& ticket = DeviceTicket::pending(),
                 bool wake = true);
    // With the address mutex held.
    uint8_t compressLocked(uint32_t serverAddress, uint16_t connectionId);
    uint8_t findLocked(uint32_t serverAddress, uint16_t connectionId) const;
    void unqueueBindLocked(uint16_t connectionId, uint32_t serverAddress);
    // Frees one slot and its index entry; false when it was free.
    bool releaseSlotLocked(size_t local);
    std::unique_ptr<TxItem> popTxItem();
    void refuseOverCap(msg::Ptr message, uint16_t connectionId, bool closeConnection);
    bool traceMessages() const;
    void traceTaken(const TxItem& item) const;

    std::array<HandlerEntry, HandlerCount> handlers{};
    std::mutex devicesMutex;
    std::set<DevicePair> devicesInUse;
    std::mutex txMutex;
    platform::QueueSignal txCondition;
    std::deque<std::unique_ptr<TxItem>> txQueue;
    size_t txQueueBytes = 0;
    // The connection last closed for passing the cap, until the queue drains.
    uint32_t overflowClosed = 0;
    // Guards the table and its index.
    std::mutex addressMutex;
    std::array<AddressSlot, HandlerCount> addressTable{};
    // The table by (connection id, server address), for the devices that
    // have a local address or a bind answer queued.
    std::unordered_map<uint64_t, IndexEntry> addressIndex;
    std::atomic<DriverServerRoute*> serverRoute{nullptr};
    EventBindings events;
    // Last, so that it is destroyed (its thread joined) before the queue it
    // delivers to.
    IsoCompletionQueue delayedMessages{
        [this](uint8_t* message, uint16_t connectionId) { queueDriverMessage(message, connectionId); }};
};
