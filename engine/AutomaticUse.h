#pragma once
// Automatic use: the rules under "/AutoShare/" switched by the toggles, and
// the use of a free device that a rule covers when its server announces it.
// A use is posted as a use request (58), now or after the configured delay.
// The part binds the toggles and the device events itself (bindEvents); main
// thread.

#include "contract/EventBindings.h"
#include "engine/ConnectionStateTable.h"
#include "payloads/QualifiedAddressPayload.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>

class Application;
class AutoUseHolds;
class ConnectionEvent;
class DeviceEvent;
class ToggleAutoUsePayload;
class wxEvtHandler;

class AutomaticUse {
public:
    // Posts the use request after `delay`; false when the delayed work has
    // stopped.
    using UseLater = std::function<bool(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)>;

    // What the other parts keep of the devices that an announcement may use
    // again: those another client kicked off (device use), those refused for
    // want of a password (passwords) and the refusals that hold a device
    // back (device use).
    struct Waiting {
        std::list<QualifiedAddressPayload>& kickedOff;
        std::list<QualifiedAddressPayload>& passwordNeeded;
        const AutoUseHolds& holds;
    };

    // `target` receives the use requests and the toggles this part posts.
    AutomaticUse(Application& application, ConnectionStateTable& table, wxEvtHandler* target, Waiting waiting,
                 UseLater useLater);

    // Binds the toggles (49 to 53), the toggles by address and by server
    // name (54 to 57) and the device events (15, passed on). Main thread;
    // the connection-state table's own handler of 15 is bound after this,
    // so that the announcement is recorded when this one runs.
    void bindEvents();
    void unbindEvents();

    // The toggles of a server's rule and of the rule for all servers; a rule
    // switched on uses the free devices it covers.
    void toggleHub(const ToggleAutoUsePayload& toggle);
    void toggleAll();
    // Posts the server rule's toggle for the first server of that name.
    void postHubToggleForName(const wxString& serverName);
    // Flips one key ("1" becomes "0", anything else "1") and returns the
    // value written.
    wxString toggleValue(const wxString& key);
    // Posts the use request for the device now, or after
    // "/General/AutoUseDelaySec".
    void useNowOrLater(uint32_t address, uint16_t connectionId);

private:
    // The toggle of one device's rule, told apart by the toggle's id.
    void toggleDeviceRule(wxThreadEvent& event, const ToggleAutoUsePayload& toggle);
    // Finds the device in the table and posts the toggle of the rule that the
    // request's id names for it.
    void toggleForAddress(wxThreadEvent& event, const QualifiedAddressPayload& request);
    // The announcement's part, for a device of a connection the table holds:
    // a free device that a rule covers is used (later when another client
    // kicked it off) unless its last refusal holds it back; a device that
    // waited for a password is tried again.
    void deviceSeen(wxThreadEvent& event, const DeviceEvent& device);
    void apply(ConnectionStateTable::Hold& held, const DeviceEvent& device);
    std::chrono::seconds delay();
    // Posts now for no delay, else schedules it.
    void useAfter(uint32_t address, uint16_t connectionId, std::chrono::seconds delay);
    bool matches(const ConnectionEvent& connection, const ToggleAutoUsePayload& hub) const;

    Application& application;
    ConnectionStateTable& table;
    wxEvtHandler* target;
    Waiting waiting;
    UseLater useLater;
    EventBindings events;
};
