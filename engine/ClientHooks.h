#pragma once
// Client hooks: the command line configured for a moment of a device's life
// (before and after bind and unbind) and its run, and the custom device
// events a person gives for one device: port power, a hook entry for the
// device, or a command for its server. The part binds the custom device
// events itself (bindEvents); main thread.

#include "contract/EventBindings.h"

#include <wx/string.h>

#include <memory>

class Application;
class AddressConnIdStringPayload;
class ConnectionStateTable;
class DeviceEvent;
class wxEvtHandler;
namespace platform {
class ElevatedLauncher;
}

class ClientHooks {
public:
    // `target` receives the events a custom device event turns into.
    ClientHooks(Application& application, ConnectionStateTable& table, wxEvtHandler* target);
    ~ClientHooks();
    ClientHooks(const ClientHooks&) = delete;
    ClientHooks& operator=(const ClientHooks&) = delete;

    // Binds the custom device events (84); main thread.
    void bindEvents();
    void unbindEvents();

    // Runs the hook configured for the moment (`hookBase`, one of the
    // cfg::Hook... keys) of a device of the server `hubName` names.
    void run(const char* hookBase, const DeviceEvent& device, const wxString& hubName);
    // Runs a hook's command line; returns when it has ended, or at once when
    // it is to run elevated.
    void execute(const wxString& key, const wxString& commandLine);
    // A person's event for one device of the table; nothing for a device
    // the table does not know.
    void customDeviceEvent(const AddressConnIdStringPayload& request);
    // The configuration key of a hook entry's name: a hook's name lands in
    // the hooks' group, any other name is a key path already.
    static wxString entryKey(const wxString& name);

    // Starts "$ELEVATE$" hooks; the platform's launcher unless a test sets
    // its own (not owned).
    platform::ElevatedLauncher* elevatedLauncher = nullptr;

private:
    platform::ElevatedLauncher& launcher();

    Application& application;
    ConnectionStateTable& table;
    wxEvtHandler* target;
    std::unique_ptr<platform::ElevatedLauncher> ownLauncher;
    // Declared last: unbound before the launcher goes.
    EventBindings events;
};
