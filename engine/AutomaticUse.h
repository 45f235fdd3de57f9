#pragma once
// Automatic use: the rules under "/AutoShare/" switched by the toggles, and
// the use of a free device that a rule covers when its server announces it.
// A use is posted as a use request (58), now or after the configured delay.
// Main thread.

#include "engine/ConnectionStateTable.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>

class Application;
class AutoUseHolds;
class ConnectionEvent;
class DeviceEvent;
class QualifiedAddressPayload;
class ToggleAutoUsePayload;
class wxEvtHandler;

class AutomaticUse {
public:
    // Posts the use request after `delay`; false when the delayed work has
    // stopped.
    using UseLater = std::function<bool(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)>;

    // `target` receives the use requests and the toggles this part posts.
    AutomaticUse(Application& application, ConnectionStateTable& table, wxEvtHandler* target, UseLater useLater);

    // The toggles of one device's rules (the toggle's event id), of a
    // server's rule and of the rule for all servers; a rule switched on
    // uses the free devices it covers.
    void toggleDeviceRule(const ToggleAutoUsePayload& toggle, int toggleId);
    void toggleHub(const ToggleAutoUsePayload& toggle);
    void toggleAll();
    // Finds the device in the table and posts the toggle id for it.
    void postToggleForAddress(uint32_t address, uint16_t connectionId, int toggleId);
    // Posts the server rule's toggle for the first server of that name.
    void postHubToggleForName(const wxString& serverName);
    // Flips one key ("1" becomes "0", anything else "1") and returns the
    // value written.
    wxString toggleValue(const wxString& key);
    // Posts the use request for the device now, or after
    // "/General/AutoUseDelaySec".
    void useNowOrLater(uint32_t address, uint16_t connectionId);
    // The announcement's part: a free device that a rule covers is used
    // (later when another client kicked it off: `kickedOff`) unless its last
    // refusal holds it back (`holds`); a device that waited for a password
    // is tried again (`passwordNeeded`). The table is held.
    void apply(ConnectionStateTable::Hold& held, const DeviceEvent& device,
               std::list<QualifiedAddressPayload>& kickedOff, std::list<QualifiedAddressPayload>& passwordNeeded,
               const AutoUseHolds& holds);

private:
    std::chrono::seconds delay();
    // Posts now for no delay, else schedules it.
    void useAfter(uint32_t address, uint16_t connectionId, std::chrono::seconds delay);
    bool matches(const ConnectionEvent& connection, const ToggleAutoUsePayload& hub) const;

    Application& application;
    ConnectionStateTable& table;
    wxEvtHandler* target;
    UseLater useLater;
};
