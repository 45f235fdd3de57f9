#pragma once
// Using and stopping devices: the use request with the driver link loaded on
// demand, the server's bind and unbind answers (a retry, a stored password,
// the person told), the stop requests, the port power cycle, and the slot
// that publishes the driver link to the connections' threads. The part binds
// the events it handles itself (bindEvents); they run on the main thread.

#include "contract/EventBindings.h"
#include "core/session/DriverSlot.h"
#include "engine/AutoUseHolds.h"
#include "engine/ConnectionStateTable.h"
#include "engine/DelayedEventPoster.h"
#include "payloads/QualifiedAddressPayload.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <list>

class Application;
class BindAckEvent;
class ClientDriver;
class ConnectionEvent;
class ConnectionState;
class DevicePasswords;
class DeviceEvent;
class UnbindAckEvent;
class UseRequestListener;
class wxEvtHandler;

class DeviceUse {
public:
    // What the part asks of the engine that owns it. The hook and stored
    // password moments go through the engine, where the hooks and passwords
    // parts answer them (and a test may record them).
    class Owner {
    public:
        // Runs the client hook configured for the moment (`hookBase`, one of
        // the cfg::Hook... keys); the table is held.
        virtual void runClientHook(const char* hookBase, const DeviceEvent& device, const wxString& hubName) = 0;
        // The stored password of the device unless it was sent already
        // since its last use request.
        virtual wxString storedPasswordToSend(uint32_t address, uint16_t connectionId) = 0;
        // After a successful bind; `record` may be null, the table is held.
        virtual void commitPresavedPassword(uint32_t address, uint16_t connectionId, const ConnectionState* record) = 0;
        // A text for the person who started the program.
        virtual void responseOutputter(const wxString& text) = 0;
        // Whether a stop request may take a device another client uses.
        virtual bool mayStopOtherClientsDevices() const = 0;

    protected:
        ~Owner() = default;
    };

    // `target` receives the requests this part posts and its delayed events.
    DeviceUse(Application& application, Owner& owner, ConnectionStateTable& table, DevicePasswords& passwords,
              wxEvtHandler* target);
    // Unbinds, then stops the delayed work and the link it opened.
    ~DeviceUse();
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

    // Binds the handlers of the use, stop and power requests (58, 106, 59,
    // 87, 88, 89), of the server's answers (46, 47), of a freed local
    // address (107) and of the connection events (14, passed on: a closed
    // connection's devices are forgotten). Main thread; the connection-state
    // table's own handler of 14 is bound after this, so that it runs first.
    void bindEvents();
    // Before the link and the delayed work are taken apart; main thread.
    void unbindEvents();

    // A use request the person (or the pipe) gave.
    void use(const QualifiedAddressPayload& request);
    // A use request from a server the user did not choose.
    void serverUse(const QualifiedAddressPayload& request);
    void bindAnswered(const BindAckEvent& ack);
    // The driver link freed a local address: the device refused here that
    // has waited longest is asked for again, if automatic use still covers
    // it; each one that binds brings the next.
    void localAddressFreed();
    void unbindAnswered(const UnbindAckEvent& ack);
    void stop(const QualifiedAddressPayload& request);
    // Every device in use or waiting; every device this client uses.
    void stopAll();
    void stopAllLocal();
    // Power off now, power on a second later.
    void powerCycle(const QualifiedAddressPayload& request);
    // A closed connection's devices will not be announced again under it.
    void forgetConnection(uint16_t connectionId);

    // Opens the driver link unless it runs; afterwards the slot holds a link
    // exactly when one runs. A failure is told to the person (response
    // output and a message box); the next request tries again.
    void loadClientDriver();
    // Stops and deletes the link that loadClientDriver opened, if it is
    // still the one in the slot.
    void releaseClientDriver();
    // Whether the slot holds a link.
    bool linkOpen();
    // Whether the link this part opened holds devices in use.
    bool devicesInUse();
    // The end of the session: the link this part opened unbinds its devices.
    void stopLink();
    // Teardown: empties the slot (waiting for every thread still inside the
    // link) and deletes the link it held.
    void deleteLink();

    // Posts a use request for the device after `delay` (a retry, a delayed
    // automatic use); false when the delayed work has stopped.
    bool scheduleDelayedUse(uint32_t address, uint16_t connectionId, std::chrono::seconds delay);
    // Ends the delayed work (retries, power cycles): nothing more is posted.
    void stopDelayedWork();

    void attachUseRequestListener(UseRequestListener* listener);
    void detachUseRequestListener(UseRequestListener* listener);

    // The driver link for the connections' threads.
    DriverSlot clientDriver{nullptr};
    // Devices another client took from this one, in the order of the kicks.
    std::list<QualifiedAddressPayload> kickedOffDevices;
    // Devices whose automatic use waits after a refused bind.
    AutoUseHolds autoUseHolds;
    // Told when a use request fails before it reaches the server; not owned.
    UseRequestListener* useRequestListener = nullptr;

private:
    // A connection that the table no longer holds has closed.
    void connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection);
    // Whether the user marked the server for automatic use (all servers, or
    // this one).
    bool serverMarkedForAutoUse(const ConnectionState* record);
    void bindSucceeded(const BindAckEvent& ack);
    // A bind the server granted but this computer could not take: told once,
    // nothing written to the configuration.
    void bindRefusedHere(const BindAckEvent& ack);
    void askNextRefusedHere();
    // Whether an automatic-use rule covers the device; the table is held.
    bool autoUseCovers(ConnectionStateTable::Hold& held, const DeviceEvent& device);
    void bindFailed(const BindAckEvent& ack);
    void reactToRefusedBind(const BindAckEvent& ack, bool hubAutoUsed, const wxString& hostText,
                            const wxString& productName);
    void sendStoredPassword(const BindAckEvent& ack, const wxString& password);
    // Sets every automatic-use rule that covers the device from "1" to "0".
    void turnOffAutoUse(const ConnectionState* record, const DeviceEvent& device);

    Application& application;
    Owner& owner;
    ConnectionStateTable& table;
    DevicePasswords& passwords;
    wxEvtHandler* target;
    // The link that loadClientDriver opened; the slot publishes it.
    ClientDriver* loadedDriver = nullptr;
    DelayedEventPoster delayedEvents;
    // The device refused here that was asked for again and not answered yet.
    bool askingRefusedHere = false;
    QualifiedAddressPayload askedRefusedHere;
    EventBindings events;
};
