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

bool hasInUseBit(uint8_t state)
{
    return (state & DeviceEvent::StateInUse) != 0;
}

bool presentAndFree(uint8_t state)
{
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

// The device toggles: the rule each flips, the two it writes "0".
struct DeviceToggle {
    int id;
    AutoUseKeys::Rule flipped;
    AutoUseKeys::Rule cleared[2];
};
const DeviceToggle kDeviceToggles[] = {
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT, AutoUseKeys::DevicePort, {AutoUseKeys::Device, AutoUseKeys::Port}},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE, AutoUseKeys::Device, {AutoUseKeys::DevicePort, AutoUseKeys::Port}},
    {EVT_ID_TOGGLE_AUTO_USE_PORT, AutoUseKeys::Port, {AutoUseKeys::DevicePort, AutoUseKeys::Device}},
};
} // namespace

AutomaticUse::AutomaticUse(Application& application, ConnectionStateTable& table, wxEvtHandler* target,
                           UseLater useLater)
    : application(application), table(table), target(target), useLater(std::move(useLater))
{ }

wxString AutomaticUse::toggleValue(const wxString& key)
{
    wxString value;
    const bool present = application.configReadString(key, &value);
    const wxString next = present && AutoUseKeys::isOn(value) ? "0" : "1";
    application.configWriteString(key, next);
    return next;
}

std::chrono::seconds AutomaticUse::delay()
{
    // Read each time: a changed delay counts from the next use on. No
    // number, or a negative count, waits nothing.
    const LeadingInteger delay = readLeadingInteger(application.read(cfg::AutoUseDelaySec));
    return std::chrono::seconds(std::max<int32_t>(delay.value, 0));
}

void AutomaticUse::useAfter(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)
{
    if (delay.count() > 0)
        useLater(address, connectionId, delay);
    else
        postThreadEventPayload(target, EVT_ID_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
}

void AutomaticUse::useNowOrLater(uint32_t address, uint16_t connectionId)
{
    useAfter(address, connectionId, delay());
}

void AutomaticUse::toggleDeviceRule(const ToggleAutoUsePayload& toggle, int toggleId)
{
    const DeviceToggle* row = std::find_if(std::begin(kDeviceToggles), std::end(kDeviceToggles),
                                           [&](const DeviceToggle& each) { return each.id == toggleId; });
    const wxString hub =
        qualifiedHubName(application, toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    if (row == std::end(kDeviceToggles) || hub.empty())
        return;
    AutoUseKeys keys(hub, toggle.idProduct, toggle.idVendor, toggle.address);
    const wxString next = toggleValue(keys.key(row->flipped));
    if (AutoUseKeys::isOn(next) && !hasInUseBit(toggle.state))
        useNowOrLater(toggle.address, toggle.connectionId);
    // At most one of the three device rules is on for a device.
    for (AutoUseKeys::Rule other : row->cleared)
        keys.write(application, other, "0");
}

bool AutomaticUse::matches(const ConnectionEvent& connection, const ToggleAutoUsePayload& hub) const
{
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
    if (!AutoUseKeys::isOn(toggleValue(AutoUseKeys(hub, 0, 0, 0).key(AutoUseKeys::Hub))))
        return;
    ConnectionStateTable::Hold held = table.hold();
    for (auto& entry : held.states()) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        if (!connection || !matches(*connection, toggle))
            continue;
        for (const DeviceEvent& device : entry.second->devices) {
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
        for (const DeviceEvent& device : entry.second->devices) {
            if (!hasInUseBit(device.state))
                useNowOrLater(device.address, entry.first);
        }
    }
}

void AutomaticUse::postToggleForAddress(uint32_t address, uint16_t connectionId, int toggleId)
{
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(connectionId);
    const DeviceEvent* device = held.findDevice(connectionId, address);
    if (!record || !device)
        return;
    const ConnectionEvent* connection = record->connectionEvent.get();
    ToggleAutoUsePayload toggle(device->serverSerial, connection ? connection->serverName : wxString(),
                                connection ? connection->interfaceName : wxString(), device->idProduct,
                                device->idVendor, address, connectionId, device->state);
    postThreadEventPayload(target, toggleId, toggle);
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
        postThreadEventPayload(target, EVT_ID_TOGGLE_AUTO_USE_HUB, toggle);
        return;
    }
}

void AutomaticUse::apply(ConnectionStateTable::Hold& held, const DeviceEvent& device,
                         std::list<QualifiedAddressPayload>& kickedOff,
                         std::list<QualifiedAddressPayload>& passwordNeeded, const AutoUseHolds& holds)
{
    if (!presentAndFree(device.state))
        return;
    const wxString hub = hubNameOf(application, held.find(device.connectionId));
    if (AutoUseKeys(hub, device.idProduct, device.idVendor, device.address).anyOn(application)) {
        // A refused device is announced free again (released here, or by a
        // server that re-announces what it refused): asked for again only
        // when its hold ends, not in a loop with the server.
        if (holds.held(device.address, device.connectionId))
            return;
        std::chrono::seconds wait = delay();
        if (wait.count() == 0 && takeEntry(kickedOff, device.address, device.connectionId))
            wait = kAfterKickDelay;
        useAfter(device.address, device.connectionId, wait);
        return;
    }
    // A password has been sent in the meantime.
    if (takeEntry(passwordNeeded, device.address, device.connectionId))
        postThreadEventPayload(target, EVT_ID_USE_DEVICE, QualifiedAddressPayload(device.address, device.connectionId));
}
