/*
 * Keeps the device passwords a person saves and answers requests for the TLS key's password. A
 * password to save waits in a pending list until commit, called after a bind, writes it to the
 * settings; find, remove and commit read those settings through one loader, which also replaces
 * clear passwords there. Further lists, keyed by address and connection id, record which stored
 * passwords were sent and which devices lack one; a connection's entries go once the state table
 * no longer has it.
 */
#include "engine/DevicePasswords.h"

#include "engine/AutoUseKeys.h"
#include "engine/ConnectionStateTable.h"
#include "contract/Application.h"
#include "engine/DevicePasswordList.h"
#include "contract/ConfigKeys.h"
#include "contract/Controller.h"
#include "foundation/DeviceAddressText.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/PasswordRendezvous.h"
#include "platform/DataProtection.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>

namespace {
// The first pending entry of the device.
std::vector<AddressConnIdStringPayload>::iterator pendingEntry(std::vector<AddressConnIdStringPayload>& pending,
                                                               uint32_t address, uint16_t connectionId)
{
    return std::find_if(pending.begin(), pending.end(), [&](const AddressConnIdStringPayload& each) {
        return each.address == address && each.connectionId == connectionId;
    });
}
} // namespace

DevicePasswords::DevicePasswords(Application& application, ConnectionStateTable& table, wxAppConsole* app)
    : application(application), table(table), app(app)
{ }

DevicePasswords::~DevicePasswords()
{
    unbindEvents();
}

void DevicePasswords::bindEvents()
{
    events = EventBindings(this,
                           {onEvent<EVT_ID_CONNECTION_EVENT>(&DevicePasswords::connectionSeen),
                            onEvent<EVT_ID_PRESAVED_PASSWORD>(&DevicePasswords::request),
                            onEvent<EVT_ID_DEVICE_PASSWORD_NEEDED>(&DevicePasswords::passwordNeeded),
                            onEvent<EVT_ID_GET_SSL_PASSWORD>(&DevicePasswords::answerKeyPassword)});
}

void DevicePasswords::unbindEvents()
{
    events.reset();
}

void DevicePasswords::connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection)
{
    // The event is passed on for its other handlers. Whether the connection has closed is read
    // from the table, not from the event, so the table must have taken the event in by now; else
    // the entries of a closed connection would stay.
    event.Skip();
    if (!table.hold().find(connection.connectionId))
        forgetConnection(connection.connectionId);
}

void DevicePasswords::passwordNeeded(const QualifiedAddressPayload& device)
{
    passwordNeededDevices.push_back(device);
}

platform::DataProtection& DevicePasswords::protection()
{
    // One set from outside is preferred, even if the own one exists already. The own one is made
    // at the first need and then kept.
    if (dataProtection)
        return *dataProtection;
    if (!ownProtection)
        ownProtection = std::make_unique<platform::DataProtection>(platform::DataProtection::forCurrentUser());
    return *ownProtection;
}

wxString DevicePasswords::loadPresavedPasswords(bool* present)
{
    wxString stored;
    *present = application.configReadString(cfg::PresavedPasswords.path, &stored);
    if (!*present)
        return wxString();
    DevicePasswordList list(stored, protection());
    if (!list.needsRewrite())
        return stored;
    // A password in clear does not stay in the file once it has been seen.
    wxString rewritten;
    // Sealing can fail; then the settings stay as they are and the caller gets the text as read,
    // so the passwords can still be used.
    if (!list.format(&rewritten)) {
        wxLogError("The stored device passwords hold a password in clear that cannot be protected now");
        return stored;
    }
    application.configWriteString(cfg::PresavedPasswords.path, rewritten);
    wxLogInfo("Stored device passwords rewritten in protected form");
    return rewritten;
}

wxString DevicePasswords::devicePasswordKey(uint32_t address, uint16_t connectionId)
{
    ConnectionStateTable::Hold held = table.hold();
    // The key is built before the hold ends, as the record belongs to the table.
    const wxString hub = hubNameOf(application, held.find(connectionId));
    return hub.empty() ? wxString() : namedDeviceAddress(hub, address);
}

void DevicePasswords::request(const AddressConnIdStringPayload& entry)
{
    // The text decides first: one that is not empty is kept pending even for device 0 of
    // connection 0. Only with an empty text do the two numbers choose between one device and all.
    if (!entry.string.empty())
        store(entry);
    else if (entry.address != 0 || entry.connectionId != 0)
        remove(entry);
    else
        clear();
}

void DevicePasswords::store(const AddressConnIdStringPayload& entry)
{
    // Only memory changes here; the settings are written by commit. A second password for the same
    // device replaces the first.
    auto pending = pendingEntry(pendingPresavedPasswords, entry.address, entry.connectionId);
    if (pending != pendingPresavedPasswords.end())
        pending->string = entry.string;
    else
        pendingPresavedPasswords.push_back(entry);
}

void DevicePasswords::remove(const AddressConnIdStringPayload& entry)
{
    // The pending password goes before the key is looked up: without a known hub the method ends
    // early, and the next bind must not store a password the person has withdrawn.
    auto pending = pendingEntry(pendingPresavedPasswords, entry.address, entry.connectionId);
    if (pending != pendingPresavedPasswords.end())
        pendingPresavedPasswords.erase(pending);
    // devicePasswordKey takes a hold of its own inside this one, so holds have to nest on one
    // thread.
    ConnectionStateTable::Hold held = table.hold();
    const wxString deviceKey = devicePasswordKey(entry.address, entry.connectionId);
    if (deviceKey.empty())
        return;
    bool present = false;
    DevicePasswordList list(loadPresavedPasswords(&present), protection());
    wxString text;
    // Written only if a pair was removed and the rest could be sealed; else the stored text stays.
    if (present && list.remove(deviceKey) && list.format(&text))
        application.configWriteString(cfg::PresavedPasswords.path, text);
}

void DevicePasswords::clear()
{
    application.configWriteString(cfg::PresavedPasswords.path, wxString());
    pendingPresavedPasswords.clear();
}

wxString DevicePasswords::find(uint32_t address, uint16_t connectionId)
{
    bool present = false;
    const wxString stored = loadPresavedPasswords(&present);
    if (!present)
        return wxString();
    const wxString deviceKey = devicePasswordKey(address, connectionId);
    if (deviceKey.empty())
        return wxString();
    return DevicePasswordList(stored, protection()).find(deviceKey);
}

namespace {
bool isDevice(const QualifiedAddressPayload& entry, uint32_t address, uint16_t connectionId)
{
    return entry.address == address && entry.connectionId == connectionId;
}
} // namespace

bool DevicePasswords::sentSinceUse(uint32_t address, uint16_t connectionId) const
{
    return std::any_of(storedPasswordSent.begin(), storedPasswordSent.end(),
                       [&](const QualifiedAddressPayload& sent) { return isDevice(sent, address, connectionId); });
}

void DevicePasswords::markSent(uint32_t address, uint16_t connectionId)
{
    QualifiedAddressPayload sent;
    sent.address = address;
    sent.connectionId = connectionId;
    // Repeats are not checked for; forgetSent drops all entries of a device.
    storedPasswordSent.push_back(sent);
}

void DevicePasswords::forgetSent(uint32_t address, uint16_t connectionId)
{
    storedPasswordSent.remove_if(
        [&](const QualifiedAddressPayload& sent) { return isDevice(sent, address, connectionId); });
}

void DevicePasswords::commit(uint32_t address, uint16_t connectionId, const ConnectionState* record)
{
    auto pending = pendingEntry(pendingPresavedPasswords, address, connectionId);
    if (pending == pendingPresavedPasswords.end())
        return;
    // Copied before the entry is erased, and erased before the steps that can fail: an unknown hub
    // or a failed sealing drops the password instead of leaving it for a later bind.
    const wxString password = pending->string;
    pendingPresavedPasswords.erase(pending);
    const wxString hub = hubNameOf(application, record);
    if (hub.empty())
        return;
    bool present = false;
    // The flag is not looked at: with nothing stored the list starts empty and set appends the
    // first pair.
    DevicePasswordList list(loadPresavedPasswords(&present), protection());
    if (!list.set(namedDeviceAddress(hub, address), password))
        return;
    wxString text;
    if (!list.format(&text)) {
        wxLogError("The password of device %u on connection %u cannot be protected, so it is not stored", address,
                   unsigned(connectionId));
        return;
    }
    application.configWriteString(cfg::PresavedPasswords.path, text);
}

void DevicePasswords::forgetConnection(uint16_t connectionId)
{
    // Entries know their connection by its id alone, so one left behind would apply to the next
    // connection given the same id.
    auto ofConnection = [&](const QualifiedAddressPayload& device) { return device.connectionId == connectionId; };
    passwordNeededDevices.remove_if(ofConnection);
    storedPasswordSent.remove_if(ofConnection);
    pendingPresavedPasswords.erase(
        std::remove_if(pendingPresavedPasswords.begin(), pendingPresavedPasswords.end(),
                       [&](const AddressConnIdStringPayload& entry) { return entry.connectionId == connectionId; }),
        pendingPresavedPasswords.end());
}

void DevicePasswords::answerKeyPassword(const GetPasswordPayload& request)
{
    // Each way out of this method answers or cancels once. The service cancels even with a prompt
    // set, a set prompt works without a display, and a missing controller cancels like a person's
    // refusal.
    const bool isService = application.isService;
    const bool hasDisplay = app && app->IsGUI();
    // The connection waits for the answer: with nobody to ask it gets none
    // at once instead of waiting for ever. Without a display there is no
    // window to ask in either (the toolkit would end the process).
    if (isService || (!sslPasswordPrompt && !hasDisplay)) {
        wxLogWarning("The TLS client key needs a password, which %s cannot ask for; trying the key "
                     "without one",
                     isService ? "the service" : "a process without windows");
        PasswordRendezvous::cancel(request);
        return;
    }
    wxString answer;
    const bool given = sslPasswordPrompt
        ? sslPasswordPrompt(request.prompt, &answer)
        : application.controller && application.controller->askPassword(request.prompt, &answer);
    if (given)
        PasswordRendezvous::answer(request, answer);
    else
        PasswordRendezvous::cancel(request);
}
