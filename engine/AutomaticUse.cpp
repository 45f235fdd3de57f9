/*
 * Switches the automatic-use rules and asks for the devices they cover. A toggle flips its key
 * first and, when that turns the rule on, posts a use request for devices not in use; a request by
 * address or server name is only completed from the connection table and posted again as the full
 * toggle. Announcements take another path, through deviceSeen and apply, which also look at the
 * holds, the kicked-off list and the password list. Both paths end in useAfter, which posts at
 * once or hands the request to the delayed work.
 */
#include "engine/AutomaticUse.h"

#include "contract/Application.h"
#include "engine/AutoUseHolds.h"
#include "engine/AutoUseKeys.h"
#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "foundation/LeadingInteger.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/ToggleAutoUsePayload.h"

#include <algorithm>

namespace {
// After a kick the device is announced free while the other client may
// still be letting go of it.
constexpr std::chrono::seconds kAfterKickDelay{3};

// The toggles ask only this of a device, while an announcement must pass the stricter
// presentAndFree.
bool hasInUseBit(uint8_t state)
{
    return (state & DeviceEvent::StateInUse) != 0;
}

bool presentAndFree(uint8_t state)
{
    // Looks at the two low bits together, so higher bits of the state do not matter.
    return (state & 3) == DeviceEvent::StatePresent;
}

// Removes the first entry of the device; whether there was one.
bool takeEntry(std::list<QualifiedAddressPayload>& list, uint32_t address, uint16_t connectionId)
{
    auto entry = std::find_if(list.begin(), list.end(), [&](const QualifiedAddressPayload& each) {
        return each.address == address && each.connectionId == connectionId;
    });
    if (entry == list.end())
        return false;
    list.erase(entry);
    return true;
}

// The device toggles: the toggle's id and how it is posted, the id that
// asks for it by a device's address, the rule it flips and the two it
// writes "0".
struct DeviceToggle {
    int id;
    void (*post)(wxEvtHandler* target, const ToggleAutoUsePayload& toggle);
    int byAddressId;
    AutoUseKeys::Rule flipped;
    AutoUseKeys::Rule cleared[2];
};
// Posting goes through a function pointer because the event id is a template argument of postEvent
// and cannot be chosen at run time. Each row clears the two device rules it does not flip; a row
// that missed one could leave two rules on for the same device.
const DeviceToggle kDeviceToggles[] = {
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT,
     &postEvent<EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT, ToggleAutoUsePayload>,
     EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS,
     AutoUseKeys::DevicePort,
     {AutoUseKeys::Device, AutoUseKeys::Port}},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE,
     &postEvent<EVT_ID_TOGGLE_AUTO_USE_DEVICE, ToggleAutoUsePayload>,
     EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS,
     AutoUseKeys::Device,
     {AutoUseKeys::DevicePort, AutoUseKeys::Port}},
    {EVT_ID_TOGGLE_AUTO_USE_PORT,
     &postEvent<EVT_ID_TOGGLE_AUTO_USE_PORT, ToggleAutoUsePayload>,
     EVT_ID_AUTO_USE_PORT_BY_ADDRESS,
     AutoUseKeys::Port,
     {AutoUseKeys::DevicePort, AutoUseKeys::Device}},
};

// The row of the toggle, or of the request by address, of the event's id.
const DeviceToggle* deviceToggle(int DeviceToggle::*which, int id)
{
    // The member pointer picks the column to search, so one lookup serves both the toggle ids and
    // the ids by address.
    const DeviceToggle* row = std::find_if(std::begin(kDeviceToggles), std::end(kDeviceToggles),
                                           [&](const DeviceToggle& each) { return each.*which == id; });
    return row == std::end(kDeviceToggles) ? nullptr : row;
}
} // namespace

AutomaticUse::AutomaticUse(Application& application, ConnectionStateTable& table, wxEvtHandler* target, Waiting waiting,
                           UseLater useLater)
    : application(application), table(table), target(target), waiting(waiting), useLater(std::move(useLater))
{ }

void AutomaticUse::bindEvents()
{
    events = EventBindings(this,
                           {onEvent<EVT_ID_TOGGLE_AUTO_USE_ALL>(&AutomaticUse::toggleAll),
                            onEvent<EVT_ID_TOGGLE_AUTO_USE_HUB>(&AutomaticUse::toggleHub),
                            onEvent<EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT>(&AutomaticUse::toggleDeviceRule),
                            onEvent<EVT_ID_TOGGLE_AUTO_USE_DEVICE>(&AutomaticUse::toggleDeviceRule),
                            onEvent<EVT_ID_TOGGLE_AUTO_USE_PORT>(&AutomaticUse::toggleDeviceRule),
                            onEvent<EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS>(&AutomaticUse::toggleForAddress),
                            onEvent<EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS>(&AutomaticUse::toggleForAddress),
                            onEvent<EVT_ID_AUTO_USE_HUB_BY_NAME>(&AutomaticUse::postHubToggleForName),
                            onEvent<EVT_ID_AUTO_USE_PORT_BY_ADDRESS>(&AutomaticUse::toggleForAddress),
                            onEvent<EVT_ID_DEVICE_EVENT>(&AutomaticUse::deviceSeen)});
}

void AutomaticUse::unbindEvents()
{
    events.reset();
}

wxString AutomaticUse::toggleValue(const wxString& key)
{
    wxString value;
    const bool present = application.configReadString(key, &value);
    // A missing key and any text other than "1" count as off, so both become "1".
    const wxString next = present && AutoUseKeys::isOn(value) ? "0" : "1";
    application.configWriteString(key, next);
    return next;
}

std::chrono::seconds AutomaticUse::delay()
{
    // Read each time: a changed delay counts from the next use on. No
    // number, or a negative count, waits nothing.
    const LeadingInteger delay = readLeadingInteger(application.read(cfg::AutoUseDelaySec));
    // A setting of 7 waits seven seconds; -5 is raised to 0, which useAfter posts at once.
    return std::chrono::seconds(std::max<int32_t>(delay.value, 0));
}

void AutomaticUse::useAfter(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)
{
    if (delay.count() > 0)
        useLater(address, connectionId, delay);
    else
        postEvent<EVT_ID_USE_DEVICE>(target, QualifiedAddressPayload(address, connectionId));
}

void AutomaticUse::useNowOrLater(uint32_t address, uint16_t connectionId)
{
    useAfter(address, connectionId, delay());
}

void AutomaticUse::toggleDeviceRule(wxThreadEvent& event, const ToggleAutoUsePayload& toggle)
{
    const DeviceToggle* row = deviceToggle(&DeviceToggle::id, event.GetId());
    const wxString hub =
        qualifiedHubName(application, toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    // With an empty hub the device keys would be empty paths, and toggleValue writes its key
    // without testing for that, so the toggle has to end here.
    if (!row || hub.empty())
        return;
    AutoUseKeys keys(hub, toggle.idProduct, toggle.idVendor, toggle.address);
    // The new value decides about the use, but the other two rules are written "0" below in either
    // case, also when this one was switched off.
    const wxString next = toggleValue(keys.key(row->flipped));
    // The state is the one the toggle carried when it was posted, not a fresh look at the table.
    if (AutoUseKeys::isOn(next) && !hasInUseBit(toggle.state))
        useNowOrLater(toggle.address, toggle.connectionId);
    // At most one of the three device rules is on for a device.
    for (AutoUseKeys::Rule other : row->cleared)
        keys.write(application, other, "0");
}

bool AutomaticUse::matches(const ConnectionEvent& connection, const ToggleAutoUsePayload& hub) const
{
    // Compares the same parts that qualifiedHubName puts into the key, so that the devices used
    // belong to the server whose rule was flipped. The two must change together.
    const bool sameServer = application.qualifyByName ? connection.serverName == hub.serverName
                                                      : connection.serverSerial == hub.serverSerial;
    return sameServer && (!application.qualifyByInterface || connection.interfaceName == hub.serverInterfaceName);
}

void AutomaticUse::toggleHub(const ToggleAutoUsePayload& toggle)
{
    const wxString hub =
        qualifiedHubName(application, toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    if (hub.empty())
        return;
    // The Hub key holds neither ids nor address, so zeros do for them. Switching the rule off ends
    // here: devices already in use are left as they are.
    if (!AutoUseKeys::isOn(toggleValue(AutoUseKeys(hub, 0, 0, 0).key(AutoUseKeys::Hub))))
        return;
    ConnectionStateTable::Hold held = table.hold();
    for (auto& entry : held.states()) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        // A connection without its event has no identity to compare yet, so its devices are passed
        // over.
        if (!connection || !matches(*connection, toggle))
            continue;
        for (const DeviceEvent& device : entry.second->devices) {
            // The map's key is the connection id, which the use request needs beside the address.
            if (!hasInUseBit(device.state))
                useNowOrLater(device.address, entry.first);
        }
    }
}

void AutomaticUse::toggleAll()
{
    if (!AutoUseKeys::isOn(toggleValue(cfg::AutoShareAll)))
        return;
    ConnectionStateTable::Hold held = table.hold();
    for (auto& entry : held.states()) {
        // No connection event is needed here, since the rule for all servers does not depend on an
        // identity.
        for (const DeviceEvent& device : entry.second->devices) {
            if (!hasInUseBit(device.state))
                useNowOrLater(device.address, entry.first);
        }
    }
}

void AutomaticUse::toggleForAddress(wxThreadEvent& event, const QualifiedAddressPayload& request)
{
    const DeviceToggle* row = deviceToggle(&DeviceToggle::byAddressId, event.GetId());
    const uint32_t address = request.address;
    const uint16_t connectionId = request.connectionId;
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(connectionId);
    const DeviceEvent* device = held.findDevice(connectionId, address);
    // The device may have gone between the request and its handling; then nothing is posted.
    if (!row || !record || !device)
        return;
    const ConnectionEvent* connection = record->connectionEvent.get();
    // The serial comes from the device, so a connection without its event can still be named by
    // serial. When the application qualifies by name, the empty name gives an empty hub and
    // toggleDeviceRule drops the toggle.
    ToggleAutoUsePayload toggle(device->serverSerial, connection ? connection->serverName : wxString(),
                                connection ? connection->interfaceName : wxString(), device->idProduct,
                                device->idVendor, address, connectionId, device->state);
    // Nothing is flipped here; the posted toggle arrives at toggleDeviceRule with the id of this
    // row.
    row->post(target, toggle);
}

void AutomaticUse::postHubToggleForName(const wxString& serverName)
{
    ConnectionStateTable::Hold held = table.hold();
    for (auto& entry : held.states()) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        if (!connection || connection->serverName != serverName)
            continue;
        // Only the first server of that name: names need not be unique.
        ToggleAutoUsePayload toggle(connection->serverSerial, connection->serverName, connection->interfaceName, 0, 0,
                                    0, 0, 0);
        // The zeros for ids, address, connection and state are not read by toggleHub, which goes
        // by the server's names and serial and walks the table itself.
        postEvent<EVT_ID_TOGGLE_AUTO_USE_HUB>(target, toggle);
        return;
    }
}

void AutomaticUse::deviceSeen(wxThreadEvent& event, const DeviceEvent& device)
{
    // Lets the announcement go on to the other handlers of this event, whatever is decided here.
    event.Skip();
    ConnectionStateTable::Hold held = table.hold();
    // A device of a connection the table does not hold is not used.
    if (held.find(device.connectionId))
        apply(held, device);
}

// Decides what one announcement leads to. A covering rule comes first and settles the matter: the
// device is held back, or used now or later, and the password list is not looked at. Only a device
// without a rule is tried again for a password, and then without the configured delay.
void AutomaticUse::apply(ConnectionStateTable::Hold& held, const DeviceEvent& device)
{
    if (!presentAndFree(device.state))
        return;
    // Without a connection event the hub is empty, and only the "all" rule can still cover the
    // device.
    const wxString hub = hubNameOf(application, held.find(device.connectionId));
    if (AutoUseKeys(hub, device.idProduct, device.idVendor, device.address).anyOn(application)) {
        // A refused device is announced free again (released here, or by a
        // server that re-announces what it refused): asked for again only
        // when its hold ends, not in a loop with the server.
        if (waiting.holds.held(device.address, device.connectionId))
            return;
        std::chrono::seconds wait = delay();
        // The kick delay stands in only for a configured delay of 0: a kicked-off device then
        // waits 3 seconds, while with a delay of 10 it waits 10. In that second case takeEntry is
        // not called, so the entry stays in the kickedOff list.
        if (wait.count() == 0 && takeEntry(waiting.kickedOff, device.address, device.connectionId))
            wait = kAfterKickDelay;
        useAfter(device.address, device.connectionId, wait);
        return;
    }
    // A password has been sent in the meantime.
    if (takeEntry(waiting.passwordNeeded, device.address, device.connectionId))
        postEvent<EVT_ID_USE_DEVICE>(target, QualifiedAddressPayload(device.address, device.connectionId));
}
