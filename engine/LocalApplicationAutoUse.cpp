// Automatic use: the rules under "/AutoShare/" switched by the toggles, the
// use of a free device that a rule covers when its server announces it, and
// clearing every rule.

#include "engine/LocalApplication.h"

#include "engine/AutoUseKeys.h"
#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "foundation/LeadingInteger.h"
#include "payloads/ClearAutoUsePayload.h"
#include "payloads/DeviceEvent.h"
#include "payloads/ToggleAutoUsePayload.h"

#include <algorithm>

namespace {
// After a kick the device is announced free while the other client may
// still be letting go of it.
constexpr std::chrono::seconds kAfterKickDelay{3};

// Looks at the in-use bit alone, whatever the other bits say. The toggles ask this before
// requesting a device, so one that is already taken is left as it is.
bool hasInUseBit(uint8_t state)
{
    return (state & DeviceEvent::StateInUse) != 0;
}

// Compares the low two bits together, so both must match; higher bits are ignored. applyAutoUse
// asks this when a device is announced, while the toggles ask only hasInUseBit.
bool presentAndFree(uint8_t state)
{
    return (state & 3) == DeviceEvent::StatePresent;
}

QualifiedAddressPayload qualifiedAddress(uint32_t address, uint16_t connectionId)
{
    QualifiedAddressPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    return payload;
}

// Removes the first entry of the device; whether there was one.
bool takeEntry(std::list<QualifiedAddressPayload>& list, uint32_t address, uint16_t connectionId)
{
    // Both numbers must match: an address identifies a device only together with its connection.
    auto entry = std::find_if(list.begin(), list.end(), [&](const QualifiedAddressPayload& each) {
        return each.address == address && each.connectionId == connectionId;
    });
    if (entry == list.end())
        return false;
    // Just one entry goes per call, so a duplicate would stay and answer a later announcement.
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

// A missing key counts as off, so the first toggle writes "1" and the next one "0". The value
// written is returned, and callers request devices only when it is on.
wxString LocalApplication::toggleAutoUseValue(const wxString& key)
{
    wxString value;
    const bool present = configReadString(key, &value);
    const wxString next = present && AutoUseKeys::isOn(value) ? "0" : "1";
    configWriteString(key, next);
    return next;
}

std::chrono::seconds LocalApplication::autoUseDelay()
{
    // Read each time: a changed delay counts from the next use on. No
    // number, or a negative count, waits nothing.
    const LeadingInteger delay = readLeadingInteger(read(cfg::AutoUseDelaySec));
    // A stored -5 becomes 0, which useAfter takes as "at once".
    return std::chrono::seconds(std::max<int32_t>(delay.value, 0));
}

// Even without a delay the use is only queued as an event, not carried out inside the call.
// Callers may therefore hold the connection-state table while they loop over its devices.
void LocalApplication::useAfter(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)
{
    if (delay.count() > 0)
        scheduleDelayedUse(address, connectionId, delay);
    else
        postThreadEventPayload(app, EVT_ID_USE_DEVICE, qualifiedAddress(address, connectionId));
}

void LocalApplication::useNowOrLater(uint32_t address, uint16_t connectionId)
{
    useAfter(address, connectionId, autoUseDelay());
}

// Shared body of the three device toggles; toggleId picks the row of kDeviceToggles. An unreadable
// payload, an unknown id or an empty hub name ends it before anything is written.
void LocalApplication::toggleDeviceRule(wxThreadEvent& event, int toggleId)
{
    ToggleAutoUsePayload toggle;
    if (!readEventPayload(event, toggle))
        return;
    const DeviceToggle* row = std::find_if(std::begin(kDeviceToggles), std::end(kDeviceToggles),
                                           [&](const DeviceToggle& each) { return each.id == toggleId; });
    const wxString hub = qualifiedHubName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    if (row == std::end(kDeviceToggles) || hub.empty())
        return;
    AutoUseKeys keys(hub, toggle.idProduct, toggle.idVendor, toggle.address);
    // Example: with Device on, toggling Port writes Port "1", then DevicePort and Device "0".
    // Toggling Port again writes "0" to all three, since the other two are cleared in either
    // direction.
    const wxString next = toggleAutoUseValue(keys.key(row->flipped));
    // The device may have been announced long ago, so a rule just switched on requests it here
    // instead of waiting for the next announcement. Switching a rule off does not release a device
    // in use.
    if (AutoUseKeys::isOn(next) && !hasInUseBit(toggle.state))
        useNowOrLater(toggle.address, toggle.connectionId);
    // At most one of the three device rules is on for a device.
    for (AutoUseKeys::Rule other : row->cleared)
        keys.write(*this, other, "0");
}

void LocalApplication::handleToggleAutoUseDevicePort(wxThreadEvent& event)
{
    toggleDeviceRule(event, EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void LocalApplication::handleToggleAutoUseDevice(wxThreadEvent& event)
{
    toggleDeviceRule(event, EVT_ID_TOGGLE_AUTO_USE_DEVICE);
}

void LocalApplication::handleToggleAutoUsePort(wxThreadEvent& event)
{
    toggleDeviceRule(event, EVT_ID_TOGGLE_AUTO_USE_PORT);
}

// Decides which connections a hub toggle reaches. With qualifyByInterface off, one server
// connected over two interfaces matches twice, and the devices of both connections are considered.
bool LocalApplication::autoUseMatches(const ConnectionEvent& connection, const ToggleAutoUsePayload& hub) const
{
    const bool sameServer =
        qualifyByName ? connection.serverName == hub.serverName : connection.serverSerial == hub.serverSerial;
    return sameServer && (!qualifyByInterface || connection.interfaceName == hub.serverInterfaceName);
}

void LocalApplication::handleToggleAutoUseHub(wxThreadEvent& event)
{
    ToggleAutoUsePayload toggle;
    if (!readEventPayload(event, toggle))
        return;
    const wxString hub = qualifiedHubName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    if (hub.empty())
        return;
    // The zeros stand in for product, vendor and address, which a rule for the whole hub does not
    // need. When the rule has just been switched off, nothing more happens.
    if (!AutoUseKeys::isOn(toggleAutoUseValue(AutoUseKeys(hub, 0, 0, 0).key(AutoUseKeys::Hub))))
        return;
    // Taken only after the toggle has been written. The delay is read from the configuration
    // inside the loop, which fits the lock order: this table before configMutex, never after.
    ConnectionStateTable::Hold table = connectionStates.hold();
    for (auto& entry : table.states()) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        // A record without a connection event has no name, serial number or interface to compare,
        // so it is skipped.
        if (!connection || !autoUseMatches(*connection, toggle))
            continue;
        for (const DeviceEvent& device : entry.second->devices) {
            if (!hasInUseBit(device.state))
                useNowOrLater(device.address, entry.first);
        }
    }
}

void LocalApplication::handleToggleAutoUseAll(wxThreadEvent&)
{
    if (!AutoUseKeys::isOn(toggleAutoUseValue(cfg::AutoShareAll)))
        return;
    // No server is compared here, so records still lacking a connection event are included too.
    ConnectionStateTable::Hold table = connectionStates.hold();
    for (auto& entry : table.states()) {
        for (const DeviceEvent& device : entry.second->devices) {
            if (!hasInUseBit(device.state))
                useNowOrLater(device.address, entry.first);
        }
    }
}

// Turns a bare address into the full payload that toggleDeviceRule expects, filled from the table.
// A device the table does not know is dropped without an event.
void LocalApplication::postAutoUseToggleForAddress(uint32_t address, uint16_t connectionId, int toggleId)
{
    ConnectionStateTable::Hold table = connectionStates.hold();
    const ConnectionState* record = table.find(connectionId);
    const DeviceEvent* device = table.findDevice(connectionId, address);
    if (!record || !device)
        return;
    const ConnectionEvent* connection = record->connectionEvent.get();
    // The serial number comes from the device, so it is there even without a connection event; the
    // names are then empty. The state is the one at this moment, and the toggle handler judges by
    // it.
    ToggleAutoUsePayload toggle(device->serverSerial, connection ? connection->serverName : wxString(),
                                connection ? connection->interfaceName : wxString(), device->idProduct,
                                device->idVendor, address, connectionId, device->state);
    postThreadEventPayload(app, toggleId, toggle);
}

void LocalApplication::handleAutoUseDevicePortByAddress(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        postAutoUseToggleForAddress(request.address, request.connectionId, EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void LocalApplication::handleAutoUseDeviceByAddress(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        postAutoUseToggleForAddress(request.address, request.connectionId, EVT_ID_TOGGLE_AUTO_USE_DEVICE);
}

void LocalApplication::handleAutoUsePortByAddress(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        postAutoUseToggleForAddress(request.address, request.connectionId, EVT_ID_TOGGLE_AUTO_USE_PORT);
}

void LocalApplication::handleAutoUseHubByName(wxThreadEvent& event)
{
    ConnectionStateTable::Hold table = connectionStates.hold();
    for (auto& entry : table.states()) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        if (!connection || connection->serverName != event.GetString())
            continue;
        // Only the first server of that name: names need not be unique.
        ToggleAutoUsePayload toggle(connection->serverSerial, connection->serverName, connection->interfaceName, 0, 0,
                                    0, 0, 0);
        // The zero product, vendor, address and state do no harm, as handleToggleAutoUseHub reads
        // only the server's fields. Toggling for a second server of the same name could flip the
        // same key straight back, "1" and then "0".
        postThreadEventPayload(app, EVT_ID_TOGGLE_AUTO_USE_HUB, toggle);
        return;
    }
}

void LocalApplication::handleClearAutoUse(wxThreadEvent& event)
{
    ClearAutoUsePayload clear;
    // Any scope other than "*" is ignored. Clearing removes the stored rules but releases no
    // device.
    if (readEventPayload(event, clear) && clear.scope == "*")
        configDeleteGroupAndFlush(wxString("/") + cfg::AutoShareGroup);
}

// The caller passes its own hold on the table, so none is taken here. A covering rule is tried
// first, then a pending password entry.
void LocalApplication::applyAutoUse(ConnectionStateTable::Hold& table, const DeviceEvent& device)
{
    if (!presentAndFree(device.state))
        return;
    const ConnectionState* record = table.find(device.connectionId);
    const wxString hub = hubNameOf(record);
    if (AutoUseKeys(hub, device.idProduct, device.idVendor, device.address).anyOn(*this)) {
        std::chrono::seconds delay = autoUseDelay();
        // The kick entry is consulted only when no delay is configured: 0 becomes 3 seconds for a
        // kicked device, while a configured 5 stays 5 and leaves the entry in the list.
        if (delay.count() == 0 && takeEntry(kickedOffDevices, device.address, device.connectionId))
            delay = kAfterKickDelay;
        useAfter(device.address, device.connectionId, delay);
        // Leaving here keeps the password entry untouched and prevents a second request for the
        // same announcement.
        return;
    }
    // A password has been sent in the meantime.
    if (takeEntry(passwords.passwordNeededDevices, device.address, device.connectionId))
        postThreadEventPayload(app, EVT_ID_USE_DEVICE, qualifiedAddress(device.address, device.connectionId));
}
