#pragma once
// Per-connection dispatcher of the server protocol: created on the main thread
// once the server accepted the login; the connection's receive thread hands it
// every server message that the connection does not answer itself.
//
// Server messages are queued and handled one at a time, in arrival order, on
// the handler's own receive thread through a table indexed by the type byte.
// Requests of the rest of the program arrive as thread events bound on the
// application object; each handler acts only on requests that name its own
// connection and lets the others pass on.

#include "contract/CountedThreadEvent.h"
#include "contract/EventBindings.h"
#include "platform/QueueSignal.h"
#include "core/session/DeviceTicket.h"
#include "core/session/DriverSlot.h"
#include "core/wire/Message.h"
#include "core/session/ServerLink.h"

#include <wx/event.h>
#include <wx/object.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class Connection;
class IgnoreDevicePayload;
class QualifiedAddressPayload;

class ProtocolHandler : public wxObject {
public:
    ProtocolHandler(Connection* connection, DriverSlot* driverSlot);
    // Over any view of a connection (tests, fuzzing); takes the view over.
    ProtocolHandler(std::unique_ptr<ServerLink> link, DriverSlot* driverSlot);
    ~ProtocolHandler() override;
    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // Bytes of messages the receive queue may hold: two of the largest
    // messages and far more than a full-speed device keeps in flight.
    static constexpr size_t ReceiveQueueByteCap = 24u * 1024 * 1024;
    // A queue that held this much gives the freed memory back to the system
    // once it has drained.
    static constexpr size_t ReturnMemoryAfterBytes = 4u * 1024 * 1024;
    // The most traffic given to the driver link before its transmit thread
    // is woken, while more messages are queued here.
    static constexpr size_t DeferredWakeBytes = 64u * 1024;
    // The most use requests of a server the user did not choose that wait
    // for the main thread at once; the main thread refuses or grants each
    // in microseconds, so only a flood reaches it.
    static constexpr size_t MaxServerUseWaiting = 256;

    // Takes ownership; a null message asks the receive thread to end. False,
    // the message released, when the queue would pass its byte cap or the
    // process's budget for all queues (ServerMessageBudget). Without `wake`
    // the receive thread is not woken for it: the caller queues more at once
    // and calls wakeReceiver after the last.
    bool enqueueReceivedMessage(uint8_t* message, bool wake = true);
    void wakeReceiver();
    // Waits until the receive thread has ended; returns at once when there is none.
    void joinRxThread();
    // Removes the request bindings; main thread, before the handler is stopped.
    void unbindRequestHandlers();

    // What the receive path does with each message, on the calling thread:
    // the device check of USB traffic, then the table's handler for its
    // type. Takes ownership; null is ignored.
    void dispatchMessage(uint8_t* message);

    // The request ids at which an event stops once a handler has acted on it.
    static bool stopsAtActingHandler(int eventId);

private:
    using MessageHandler = void (ProtocolHandler::*)(msg::Ptr message);
    // USB traffic for the driver, with the ticket of its device check.
    using TrafficHandler = void (ProtocolHandler::*)(msg::Ptr message, const DeviceTicket& ticket);
    struct MessageEntry {
        MessageHandler handler = nullptr;
        TrafficHandler traffic = nullptr;
        // The fixed part a message of this type must carry to be read.
        uint32_t minPayload = 0;
    };
    // A message of the receive queue and the answer of its device check.
    struct Received {
        uint8_t* message = nullptr;
        DeviceTicket ticket;
    };
    // One row a request id: whether the event stops at the handler that
    // acted on it, and the binding of its handler, which reads the payload
    // the id's row of contract/EventIds.def declares.
    struct RequestRow {
        int id;
        bool stopsAtActingHandler;
        EventHandlerRow<ProtocolHandler> (*binding)();
    };
    static const RequestRow requestRows[];

    void start();
    void initMessageHandlers();
    void bindRequestHandlers();
    void announceClient();
    void rxThreadRoutine();
    // The next message of the queue, waiting for one; `drainedLarge` tells
    // that it emptied a queue that had held many bytes.
    // `more`: messages are still queued behind it.
    Received takeReceivedMessage(bool& drainedLarge, bool& more);
    // The device check of a message as it enters: false, the drop logged,
    // for USB traffic for a device the driver lacks; otherwise the ticket
    // that travels with it (USB traffic only).
    bool admit(const uint8_t* message, DeviceTicket& ticket);
    DeviceTicket checkDevice(uint8_t type, uint32_t address);
    void dispatch(uint8_t* message, const DeviceTicket& ticket);
    void stopRxThread();

    // Server messages (receive thread); each owns its message.
    void forwardToDriver(msg::Ptr message, const DeviceTicket& ticket);
    void handleUnbindAck(msg::Ptr message);
    void handleDeviceAnnouncement(msg::Ptr message);
    void handleServerErrorText(msg::Ptr message);
    void handleBindAck(msg::Ptr message);
    void handleServerConfigChanged(msg::Ptr message);
    void handleServerText(msg::Ptr message);
    void handlePowerPortAck(msg::Ptr message);
    void handleStartServerAdmin(msg::Ptr message);
    void handleRemoteExecReply(msg::Ptr message);
    void handleListReverseClientsAck(msg::Ptr message);
    void handleAddressNotice(msg::Ptr message);
    void expandCompactIsoCompletion(msg::Ptr message, const DeviceTicket& ticket);
    void handleIgnoreListReply(msg::Ptr message);

    // Requests (main thread). Every request has one shape: read its payload
    // (the type its id declares), act only when it names this connection,
    // let it pass on by its id's rule. A row of the table names what
    // differs: which connection the payload names, a step before the
    // message goes (false: nothing is sent) and the message it becomes.
    template <class Payload>
    bool nothingToPrepare(const Payload&)
    {
        return true;
    }
    template <int Id, bool (*Names)(const ServerLink&, const EventPayload<Id>&),
              msg::Ptr (*Build)(const EventPayload<Id>&), bool (ProtocolHandler::*Prepare)(const EventPayload<Id>&)>
    void handleRequest(wxThreadEvent& event, const EventPayload<Id>& request);
    // The row of a request; what its handlers take is the payload type of
    // the id's declaration.
    template <int Id, bool (*Names)(const ServerLink&, const EventPayload<Id>&),
              msg::Ptr (*Build)(const EventPayload<Id>&),
              bool (ProtocolHandler::*Prepare)(const EventPayload<Id>&) =
                  &ProtocolHandler::nothingToPrepare<EventPayload<Id>>>
    static constexpr RequestRow request(bool stopsAtActingHandler)
    {
        return RequestRow{Id, stopsAtActingHandler,
                          [] { return onEvent<Id>(&ProtocolHandler::handleRequest<Id, Names, Build, Prepare>); }};
    }
    // The server answers a bind, and a device password, with a bind answer.
    template <class Payload>
    bool expectBindAnswer(const Payload& request);
    bool reserveDevice(const QualifiedAddressPayload& request);
    // Older servers keep no ignore list: the user is told instead.
    bool serverKeepsIgnoreList(const IgnoreDevicePayload& request);

    // Queues a built request; a message that could not be built is logged
    // by its builder and nothing is sent.
    void send(msg::Ptr message);
    // Lets the event reach the next handler unless this one acted on an id
    // that stops at the acting handler.
    static void passOn(wxThreadEvent& event, bool acted);
    // Hands a message to the driver link with this connection's id, or
    // releases it when no driver link is loaded; USB traffic with its ticket.
    void queueForDriver(msg::Ptr message);
    void queueTrafficForDriver(msg::Ptr message, const DeviceTicket& ticket);
    void wakeTransmitIfOwed();
    bool serverAtLeast(uint8_t major, uint8_t minor, uint8_t revision) const;
    // Queues an event of the id to the application object.
    template <int Id, class Payload>
    void post(const Payload& payload);
    // The binds sent on this connection and not answered yet.
    void addPendingBind(uint32_t address);
    bool hasPendingBind(uint32_t address);
    bool takePendingBind(uint32_t address);

    std::array<MessageEntry, 256> messageHandlers{};
    platform::QueueSignal rxCondition;
    std::mutex rxMutex;
    std::deque<Received> rxQueue;
    size_t rxQueueBytes = 0;
    // The most the queue held since it was last empty.
    size_t rxQueuePeak = 0;
    DriverSlot* driverSlot;
    std::unique_ptr<ServerLink> connection;
    std::thread rxThread;
    // Receive thread only: while messages are queued behind the one handled,
    // the traffic it gives the driver link waits for the last of them to
    // wake the driver's transmit thread.
    bool moreQueued = false;
    bool transmitWakeOwed = false;
    size_t deferredTrafficBytes = 0;
    // The object the requests are bound on and the events are queued to.
    wxEvtHandler* eventTarget = nullptr;
    EventBindings requests;
    // Written by the requests (main thread), taken by the bind answers
    // (receive thread).
    std::mutex bindsMutex;
    std::set<uint32_t> pendingBinds;
    // The server's own use requests posted and not yet handled (they count
    // themselves), and whether the receive thread refuses them meanwhile.
    CountedThreadEvent::Count serverUseWaiting = std::make_shared<std::atomic<size_t>>(0);
    bool refusingServerUse = false;
};
