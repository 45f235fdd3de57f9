#pragma once
// Device passwords: a password the person chose to save waits until its
// device has been bound with it and is then stored, in protected form only;
// the stored one is sent for the person when the server asks again; one or
// all are forgotten on request. Also the password of the TLS client key,
// which only a person at the tray application can give. The part binds the
// events it handles itself (bindEvents); main thread.

#include "contract/EventBindings.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/QualifiedAddressPayload.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class Application;
class ConnectionEvent;
class ConnectionState;
class ConnectionStateTable;
class GetPasswordPayload;
class wxAppConsole;
namespace platform {
class DataProtection;
}

class DevicePasswords {
public:
    // The password keys name a server by its hub identity text (AutoUseKeys.h).
    // `app` tells whether there is a display to ask the person on.
    DevicePasswords(Application& application, ConnectionStateTable& table, wxAppConsole* app);
    ~DevicePasswords();
    DevicePasswords(const DevicePasswords&) = delete;
    DevicePasswords& operator=(const DevicePasswords&) = delete;

    // Binds the handlers of the person's password requests (82), of the
    // refusals for want of a password (72), of the TLS key's password
    // request (83) and of the connection events (14, passed on: a closed
    // connection's devices are forgotten). Main thread; the connection-state
    // table's own handler of 14 is bound after this, so that it runs first.
    void bindEvents();
    void unbindEvents();

    // The person's request: a password to save, the empty text for one
    // device to forget, or for device 0 of connection 0 all to forget.
    void request(const AddressConnIdStringPayload& entry);
    void store(const AddressConnIdStringPayload& entry);
    void remove(const AddressConnIdStringPayload& entry);
    void clear();
    // The stored password of a device, empty when none is stored.
    wxString find(uint32_t address, uint16_t connectionId);
    // After a successful bind: a password saved for the device while it
    // waited is stored now. `record` may be null; the table is held.
    void commit(uint32_t address, uint16_t connectionId, const ConnectionState* record);

    // The stored password goes to the server once per use request: a
    // server refusing it must not make the two send it to each other for
    // ever.
    bool sentSinceUse(uint32_t address, uint16_t connectionId) const;
    void markSent(uint32_t address, uint16_t connectionId);
    void forgetSent(uint32_t address, uint16_t connectionId);
    // A closed connection's devices will not be announced again under it.
    void forgetConnection(uint16_t connectionId);

    // The TLS client key's password: asked of the person, except in the
    // service and where no display is there (and no test prompt is set): the
    // connection then gets none at once.
    void answerKeyPassword(const GetPasswordPayload& request);
    // A bind refused for want of a password: the device is used again once
    // its server announces it free.
    void passwordNeeded(const QualifiedAddressPayload& device);

    // Asks the person for the TLS client key's password; false when they
    // cancelled. A modal dialog unless a test sets its own; never asked in
    // the service.
    std::function<bool(const wxString& prompt, wxString* answer)> sslPasswordPrompt;
    // The key that protects stored passwords; the current user's unless a
    // test sets its own (not owned).
    platform::DataProtection* dataProtection = nullptr;
    // Passwords the person chose to save, each waiting for its device's
    // next successful bind; at most one per device.
    std::vector<AddressConnIdStringPayload> pendingPresavedPasswords;
    // Devices whose stored password was sent and not yet answered by a bind.
    std::list<QualifiedAddressPayload> storedPasswordSent;
    // Devices whose bind the server refused for want of a password, in the
    // order of the refusals.
    std::list<QualifiedAddressPayload> passwordNeededDevices;

private:
    // A connection that the table no longer holds has closed.
    void connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection);
    // The stored pairs as text, with every clear password rewritten in
    // protected form at once.
    wxString loadPresavedPasswords(bool* present);
    // The device key of (address, connection); empty when the table has no
    // usable identity for it.
    wxString devicePasswordKey(uint32_t address, uint16_t connectionId);
    platform::DataProtection& protection();

    Application& application;
    ConnectionStateTable& table;
    wxAppConsole* app;
    std::unique_ptr<platform::DataProtection> ownProtection;
    EventBindings events;
};
