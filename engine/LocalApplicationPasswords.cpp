// Device passwords: a password the person chose to save waits until its
// device has been bound with it and is then stored, in protected form only;
// the stored one is sent for the person when the server asks again; one or
// all are forgotten on request. Also the password of the TLS client key,
// which only a person at the tray application can give.

#include "engine/LocalApplication.h"

#include "engine/DevicePasswordList.h"
#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "contract/Controller.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/PasswordRendezvous.h"
#include "platform/DataProtection.h"

#include <wx/log.h>

#include <algorithm>

namespace {
// The first pending entry of the device.
std::vector<AddressConnIdStringPayload>::iterator pendingEntry(std::vector<AddressConnIdStringPayload>& pending,
                                                               uint32_t address, uint16_t connectionId)
{
    // Both numbers must match, since the same address can occur on two connections. The result is
    // end() when nothing is pending, so callers compare before they use it.
    return std::find_if(pending.begin(), pending.end(), [&](const AddressConnIdStringPayload& each) {
        return each.address == address && each.connectionId == connectionId;
    });
}
} // namespace

// An object supplied in dataProtection takes precedence. Otherwise one for the current user is
// created at the first call and kept in ownProtection, so later calls return the same object.
platform::DataProtection& LocalApplication::protection()
{
    if (dataProtection)
        return *dataProtection;
    if (!ownProtection)
        ownProtection = std::make_unique<platform::DataProtection>(platform::DataProtection::forCurrentUser());
    return *ownProtection;
}

// Reads the stored list and, if it needs a rewrite, writes it back before returning it, so even a
// mere lookup can change the configuration. *present tells a missing key from a stored empty text;
// both return an empty string.
wxString LocalApplication::loadPresavedPasswords(bool* present)
{
    wxString stored;
    *present = configReadString(cfg::PresavedPasswords.path, &stored);
    if (!*present)
        return wxString();
    DevicePasswordList list(stored, protection());
    if (!list.needsRewrite())
        return stored;
    // A password in clear does not stay in the file once it has been seen.
    wxString rewritten;
    // When protecting fails, the stored text stays as it was and is still returned, so its
    // passwords remain usable and the next load tries again.
    if (!list.format(&rewritten)) {
        wxLogError("The stored device passwords hold a password in clear that cannot be protected now");
        return stored;
    }
    configWriteString(cfg::PresavedPasswords.path, rewritten);
    wxLogInfo("Stored device passwords rewritten in protected form");
    return rewritten;
}

// Builds the key from hub name and address: hub "desk" with address 257 gives "desk.257". The
// connection number is left out, so an entry is found again when the same hub name comes back
// under another number. An empty result means no hub name is known, and callers then stop.
wxString LocalApplication::devicePasswordKey(uint32_t address, uint16_t connectionId)
{
    ConnectionStateTable::Hold table = connectionStates.hold();
    const wxString hub = hubNameOf(table.find(connectionId));
    return hub.empty() ? wxString() : wxString::Format("%s.%u", hub, address);
}

// One event carries three requests. With a text, the password is put in the pending list; an empty
// text with address 5 on connection 2 forgets that device; an empty text with both numbers zero
// forgets everything.
void LocalApplication::handlePresavedPassword(wxThreadEvent& event)
{
    AddressConnIdStringPayload entry;
    if (!readEventPayload(event, entry))
        return;
    if (!entry.string.empty())
        storePresavedPassword(entry);
    else if (entry.address != 0 || entry.connectionId != 0)
        removePresavedPassword(entry);
    else
        clearPresavedPasswords();
}

// Keeps at most one pending entry per device, so the last password chosen wins. Nothing reaches
// the configuration until commitPresavedPassword takes the entry.
void LocalApplication::storePresavedPassword(const AddressConnIdStringPayload& entry)
{
    auto pending = pendingEntry(pendingPresavedPasswords, entry.address, entry.connectionId);
    if (pending != pendingPresavedPasswords.end())
        pending->string = entry.string;
    else
        pendingPresavedPasswords.push_back(entry);
}

// The pending entry goes first, before the key is looked up, so it is dropped even when the hub
// name is unknown and the stored list cannot be touched.
void LocalApplication::removePresavedPassword(const AddressConnIdStringPayload& entry)
{
    auto pending = pendingEntry(pendingPresavedPasswords, entry.address, entry.connectionId);
    if (pending != pendingPresavedPasswords.end())
        pendingPresavedPasswords.erase(pending);
    ConnectionStateTable::Hold table = connectionStates.hold();
    const wxString deviceKey = devicePasswordKey(entry.address, entry.connectionId);
    if (deviceKey.empty())
        return;
    bool present = false;
    DevicePasswordList list(loadPresavedPasswords(&present), protection());
    wxString text;
    // The order of the tests matters: the configuration is written only when the key existed, the
    // entry was removed and the remaining list could be formatted.
    if (present && list.remove(deviceKey) && list.format(&text))
        configWriteString(cfg::PresavedPasswords.path, text);
}

void LocalApplication::clearPresavedPasswords()
{
    configWriteString(cfg::PresavedPasswords.path, wxString());
    pendingPresavedPasswords.clear();
}

wxString LocalApplication::findPresavedPassword(uint32_t address, uint16_t connectionId)
{
    bool present = false;
    // Loading precedes the key lookup, so a password in clear gets rewritten even if this device
    // turns out to have no key.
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

// Returns the stored password only while the device is not marked as sent, so a password the
// server refused is not offered endlessly. This call sets no mark itself; that is left to
// markStoredPasswordSent.
wxString LocalApplication::storedPasswordToSend(uint32_t address, uint16_t connectionId)
{
    for (const QualifiedAddressPayload& sent : storedPasswordSent) {
        if (isDevice(sent, address, connectionId))
            return wxString();
    }
    return findPresavedPassword(address, connectionId);
}

void LocalApplication::markStoredPasswordSent(uint32_t address, uint16_t connectionId)
{
    QualifiedAddressPayload sent;
    sent.address = address;
    sent.connectionId = connectionId;
    // Duplicates are not checked for: forgetStoredPasswordSent removes every matching entry, so
    // one call clears the device.
    storedPasswordSent.push_back(sent);
}

void LocalApplication::forgetStoredPasswordSent(uint32_t address, uint16_t connectionId)
{
    storedPasswordSent.remove_if(
        [&](const QualifiedAddressPayload& sent) { return isDevice(sent, address, connectionId); });
}

// Moves the pending password of a device into the stored list, using the hub name from the
// caller's record instead of looking it up in the table.
void LocalApplication::commitPresavedPassword(uint32_t address, uint16_t connectionId, const ConnectionState* record)
{
    auto pending = pendingEntry(pendingPresavedPasswords, address, connectionId);
    if (pending == pendingPresavedPasswords.end())
        return;
    const wxString password = pending->string;
    // Taken off the list before anything can fail: without a hub name, or when protecting fails,
    // the password is dropped and not retried at a later commit.
    pendingPresavedPasswords.erase(pending);
    const wxString hub = hubNameOf(record);
    if (hub.empty())
        return;
    bool present = false;
    DevicePasswordList list(loadPresavedPasswords(&present), protection());
    // The key must have the same form as in devicePasswordKey, or later lookups and removals would
    // miss the entry. A missing configuration key just means starting from an empty list, so
    // present is not tested.
    if (!list.set(wxString::Format("%s.%u", hub, address), password))
        return;
    wxString text;
    if (!list.format(&text)) {
        wxLogError("The password of device %u on connection %u cannot be protected, so it is not stored", address,
                   unsigned(connectionId));
        return;
    }
    configWriteString(cfg::PresavedPasswords.path, text);
}

void LocalApplication::handleDevicePasswordNeeded(wxThreadEvent& event)
{
    QualifiedAddressPayload device;
    if (readEventPayload(event, device))
        passwordNeededDevices.push_back(device);
}

// Once the request has been read, each path ends in exactly one answer or cancel, which releases
// the waiting connection.
void LocalApplication::handleGetSslPassword(wxThreadEvent& event)
{
    GetPasswordPayload request;
    if (!readEventPayload(event, request))
        return;
    // The connection waits for the answer: with nobody to ask it gets none
    // at once instead of waiting for ever. Without a display there is no
    // window to ask in either (the toolkit would end the process).
    if (isService || (!sslPasswordPrompt && !app->IsGUI())) {
        wxLogWarning("The TLS client key needs a password, which %s cannot ask for; trying the key "
                     "without one",
                     isService ? "the service" : "a process without windows");
        PasswordRendezvous::cancel(request);
        return;
    }
    wxString answer;
    // A supplied prompt function takes the place of the controller's window. With neither, the
    // result is false and the request is cancelled. The flag, not the text, decides, so an empty
    // password that was given still counts as an answer.
    const bool given = sslPasswordPrompt ? sslPasswordPrompt(request.prompt, &answer)
                                         : controller && controller->askPassword(request.prompt, &answer);
    if (given)
        PasswordRendezvous::answer(request, answer);
    else
        PasswordRendezvous::cancel(request);
}
