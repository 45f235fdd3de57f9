/*
 * Carries requests to use a device to the server and deals with the answers. use makes sure that a
 * driver link is open and delivers the request; the answer comes back to bindAnswered, which sorts
 * it into success, refusal on this computer and refusal by the server. A refusal can lead to a
 * hold, a timed retry, a password or the end of automatic use. Device and connection data belong
 * to the state table and are read under a hold. The driver link is shared through a slot, and
 * loadedDriver marks the one made here.
 */
#include "engine/DeviceUse.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "contract/UseRequestListener.h"
#include "core/driverlink/WindowsClientDriver.h"
#include "engine/AutoUseKeys.h"
#include "engine/ClientStateReports.h"
#include "engine/ConnectionStateTable.h"
#include "engine/DevicePasswords.h"
#include "engine/ErrorBox.h"
#include "foundation/Language.h"
#include "foundation/LeadingInteger.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/UnbindAckEvent.h"

#include <wx/log.h>

#include <array>
#include <initializer_list>
#include <memory>

namespace {
// Bind results the refused-bind handling tells apart.
constexpr int32_t kBindFailed = 1;
constexpr int32_t kNotAuthorised = 4;
constexpr int32_t kPasswordNeeded = 6;
constexpr int32_t kUserAndPasswordNeeded = 7;
// The unbind status of a device another client took.
constexpr int32_t kKickedOff = 2;
// Used when the retry delay setting holds no positive number.
constexpr std::chrono::seconds kDefaultRetryDelay{2};
constexpr std::chrono::seconds kPowerCycleOffTime{1};
constexpr uint8_t kPowerOff = 0;
constexpr uint8_t kPowerOn = 1;

// The pattern with each "%s" replaced, in order, by the next value; values
// are put in as they are, so a "%s" inside one is not filled again.
wxString fillPlaceholders(const wxString& pattern, std::initializer_list<wxString> values)
{
    wxString out;
    // A "%s" with no value left becomes empty, and values left over are not used. With "a %s b %s"
    // and the one value "x", the first is found at 2, the search goes on from 4, the second at 7
    // adds nothing, and the result is "a x b ".
    auto next = values.begin();
    size_t from = 0;
    for (size_t at = pattern.find("%s"); at != wxString::npos; at = pattern.find("%s", from)) {
        out << pattern.substr(from, at - from) << (next != values.end() ? *next++ : wxString());
        from = at + 2;
    }
    out << pattern.substr(from);
    return out;
}

PortPowerControlPayload portPower(uint32_t address, uint16_t connectionId, uint8_t command)
{
    PortPowerControlPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    payload.powerOn = command;
    return payload;
}

// "/General/RetryAutoUseDelaySec": its leading integer; no number, 0 or a
// negative count waits the default.
std::chrono::seconds retryDelay(Application& application)
{
    LeadingInteger value = readLeadingInteger(application.read(cfg::RetryAutoUseDelaySec));
    if (value.status == LeadingIntegerStatus::NoDigits || value.value <= 0)
        return kDefaultRetryDelay;
    return std::chrono::seconds(value.value);
}
} // namespace

// The target gets events from this object and from the thread of delayedEvents, so it must outlive
// both.
DeviceUse::DeviceUse(Application& application, Owner& owner, ConnectionStateTable& table, DevicePasswords& passwords,
                     wxEvtHandler* target)
    : application(application), owner(owner), table(table), passwords(passwords), target(target), delayedEvents(target)
{ }

DeviceUse::~DeviceUse()
{
    // Handlers go first, so that no event starts new work; then the delayed thread, so that it
    // posts nothing more; the driver link last, when nothing here can ask for it.
    unbindEvents();
    stopDelayedWork();
    releaseClientDriver();
}

void DeviceUse::bindEvents()
{
    events = EventBindings(
        this,
        {onEvent<EVT_ID_USE_DEVICE>(&DeviceUse::use), onEvent<EVT_ID_SERVER_USE_DEVICE>(&DeviceUse::serverUse),
         onEvent<EVT_ID_CONNECTION_EVENT>(&DeviceUse::connectionSeen),
         onEvent<EVT_ID_BIND_ACK>(&DeviceUse::bindAnswered), onEvent<EVT_ID_UNBIND_ACK>(&DeviceUse::unbindAnswered),
         onEvent<EVT_ID_LOCAL_ADDRESS_FREED>(&DeviceUse::localAddressFreed),
         onEvent<EVT_ID_STOP_USING_DEVICE>(&DeviceUse::stop), onEvent<EVT_ID_STOP_USING_ALL>(&DeviceUse::stopAll),
         onEvent<EVT_ID_STOP_USING_ALL_LOCAL>(&DeviceUse::stopAllLocal),
         onEvent<EVT_ID_PORT_POWER>(&DeviceUse::powerCycle)});
}

void DeviceUse::unbindEvents()
{
    events.reset();
}

void DeviceUse::connectionSeen(wxThreadEvent& event, const ConnectionEvent& connection)
{
    // The event is passed on for its other handlers. The lookup finds a closed connection gone
    // only if the table has dealt with this event first.
    event.Skip();
    if (!table.hold().find(connection.connectionId))
        forgetConnection(connection.connectionId);
}

void DeviceUse::loadClientDriver()
{
    if (clientDriver.use())
        return;
    auto link = std::make_unique<WindowsClientDriver>(&application, application.isService);
    link->setServerRoute(application.driverServerRoute());
    if (link->start()) {
        // Ownership leaves the smart pointer: the link is now reached through the slot, and
        // loadedDriver remembers that it was made here, which releaseClientDriver compares before
        // deleting.
        loadedDriver = link.release();
        clientDriver.store(loadedDriver);
        return;
    }
    link.reset();
    wxString text =
        wxString::Format("The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.",
                         kProductDisplayName, kProductDisplayName);
    owner.responseOutputter(text);
    // A tray started from a menu has no visible standard output: the person
    // hears of it through the front end as well. A service's output is its
    // log already, where its front end would write the same text again.
    if (!application.isService)
        postErrorBox<EVT_ID_MESSAGE_BOX>(target, text);
}

void DeviceUse::releaseClientDriver()
{
    if (!loadedDriver)
        return;
    // Someone else (teardown) may have taken the link out of the slot and
    // deleted it already; then it is not ours to delete.
    bool stillPublished = clientDriver.use().get() == loadedDriver;
    // The use taken for the comparison has ended with its statement, so this method keeps none
    // while the slot is emptied. Emptying comes first: a use() made from then on finds no link
    // instead of one being stopped and deleted.
    if (stillPublished) {
        clientDriver.store(nullptr);
        loadedDriver->stop();
        delete loadedDriver;
    }
    loadedDriver = nullptr;
}

bool DeviceUse::linkOpen()
{
    return static_cast<bool>(clientDriver.use());
}

bool DeviceUse::devicesInUse()
{
    // Kept for the whole call, so that the link is in use while its devices are counted. With no
    // link loaded here the answer is false, whatever the slot holds.
    DriverSlot::Use link = clientDriver.use();
    return link && loadedDriver && loadedDriver->devicesInUseCount() != 0;
}

void DeviceUse::stopLink()
{
    if (clientDriver.use() && loadedDriver)
        loadedDriver->stop();
}

void DeviceUse::deleteLink()
{
    // Takes whatever link the slot holds, also one not loaded here, and does not stop it itself.
    // Clearing loadedDriver keeps the destructor from taking the deleted link for its own.
    DriverLinkPort* link = clientDriver.use().get();
    clientDriver.store(nullptr);
    if (link == loadedDriver)
        loadedDriver = nullptr;
    delete link;
}

bool DeviceUse::scheduleDelayedUse(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)
{
    // When the delay is over the event reaches use like a fresh request. False when the poster has
    // been stopped or has 1024 events waiting.
    return delayedEvents.schedule(delay, makeEvent<EVT_ID_USE_DEVICE>(QualifiedAddressPayload(address, connectionId)));
}

void DeviceUse::stopDelayedWork()
{
    delayedEvents.stop();
}

bool DeviceUse::serverMarkedForAutoUse(const ConnectionState* record)
{
    // Product, vendor and address are left 0, as only the All and Hub rules are read.
    const AutoUseKeys keys(hubNameOf(application, record), 0, 0, 0);
    for (AutoUseKeys::Rule rule : {AutoUseKeys::All, AutoUseKeys::Hub}) {
        wxString value;
        if (keys.read(application, rule, &value) && AutoUseKeys::isOn(value))
            return true;
    }
    return false;
}

void DeviceUse::serverUse(const QualifiedAddressPayload& request)
{
    {
        // The hold ends with this block, before use goes on to load the driver and deliver events.
        ConnectionStateTable::Hold held = table.hold();
        const ConnectionState* record = held.find(request.connectionId);
        if (!record || !serverMarkedForAutoUse(record)) {
            const ConnectionEvent* connection = record ? record->connectionEvent.get() : nullptr;
            const DeviceEvent* device = held.findDevice(request.connectionId, request.address);
            // Without this a server found on the network could attach any
            // device it likes, a keyboard that types into the session included.
            wxLogWarning("Use request of server \"%s\" (%s:%d, connection %u) for its device %u \"%s\" refused: "
                         "the server is not in the manual list, did not connect in as a reverse client and is "
                         "not marked for automatic use",
                         connection ? connection->serverName : wxString(), connection ? connection->host : wxString(),
                         connection ? connection->port : 0, unsigned(request.connectionId), request.address,
                         device ? device->product : wxString());
            return;
        }
    }
    use(request);
}

void DeviceUse::use(const QualifiedAddressPayload& request)
{
    // A new request may send the stored password once more, so the mark of the last one goes.
    passwords.forgetSent(request.address, request.connectionId);
    // The link is opened by the first use that needs it. loadClientDriver returns nothing, so the
    // slot is looked at again; the failure has been reported by then, and the listener hears which
    // device it concerns.
    if (!clientDriver.use()) {
        loadClientDriver();
        if (!clientDriver.use()) {
            if (useRequestListener)
                useRequestListener->useRequestFailed(request.address, request.connectionId);
            return;
        }
    }
    {
        // The hold ends before the delivery below, whose handlers run inside this call.
        ConnectionStateTable::Hold held = table.hold();
        const ConnectionState* record = held.find(request.connectionId);
        if (const DeviceEvent* device = held.findDevice(request.connectionId, request.address))
            owner.runClientHook(cfg::HookBeforeBind, *device, hubNameOf(application, record));
    }
    // Sent whether or not the table knows the device: the server decides.
    // Delivered to the connections' protocol handlers at once, not queued
    // behind this request's own work.
    deliverEvent<EVT_ID_USE_DEVICE_REQUEST>(target, request);
}

void DeviceUse::bindAnswered(const BindAckEvent& ack)
{
    // True when this answers the device that askNextRefusedHere asked for. The flag is cleared
    // before the answer is handled, so that another device can be asked for.
    const bool askedAgain = askingRefusedHere && askedRefusedHere.address == ack.address &&
        askedRefusedHere.connectionId == ack.connectionId;
    if (askedAgain)
        askingRefusedHere = false;
    // If two held devices are asked for in turn and the first binds, the second is asked for at
    // once; if that one is refused here, the asking stops until localAddressFreed starts it anew.
    if (ack.resultCode == 0) {
        autoUseHolds.release(ack.address, ack.connectionId);
        bindSucceeded(ack);
        // It found a local address: there may be one for the next as well.
        if (askedAgain)
            askNextRefusedHere();
        return;
    }
    // Sorted out before bindFailed, which would take the result for the server's refusal and retry
    // or switch rules off.
    if (ack.localRefusal != BindAckEvent::LocalRefusal::None) {
        bindRefusedHere(ack);
        return;
    }
    bindFailed(ack);
    // The server bound the device but this client could not take it: without
    // a release the server would keep it bound to nobody.
    if (ack.boundOnServer && ack.address != 0) {
        wxLogInfo("Releasing device %u on connection %u again, as this client could not take it", ack.address,
                  unsigned(ack.connectionId));
        postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(target, QualifiedAddressPayload(ack.address, ack.connectionId));
    }
}

void DeviceUse::bindSucceeded(const BindAckEvent& ack)
{
    if (ack.address == 0)
        return;
    passwords.forgetSent(ack.address, ack.connectionId);
    // Held to the end, as record and device point into the table and are used by the hook and the
    // commit.
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(ack.connectionId);
    if (const DeviceEvent* device = held.findDevice(ack.connectionId, ack.address))
        owner.runClientHook(cfg::HookAfterBind, *device, hubNameOf(application, record));
    owner.commitPresavedPassword(ack.address, ack.connectionId, record);
}

bool DeviceUse::autoUseCovers(ConnectionStateTable::Hold& held, const DeviceEvent& device)
{
    const wxString hub = hubNameOf(application, held.find(device.connectionId));
    return AutoUseKeys(hub, device.idProduct, device.idVendor, device.address).anyOn(application);
}

void DeviceUse::bindRefusedHere(const BindAckEvent& ack)
{
    // No rule is switched off and no retry is timed here, since the server did not refuse. A
    // device the table does not know is named by its number and gets the message, as its rules
    // cannot be looked up.
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(ack.connectionId);
    const DeviceEvent* device = held.findDevice(ack.connectionId, ack.address);
    const ConnectionEvent* connection = record ? record->connectionEvent.get() : nullptr;
    const wxString name = device ? device->product : wxString::Format("%u", ack.address);
    const wxString server = connection ? connection->serverName : wxString();
    const wxString text = ack.localRefusal == BindAckEvent::LocalRefusal::NoLocalAddress
        ? wxString::Format("Device \"%s\" of server \"%s\" cannot be used: no local address is left on this "
                           "computer. It can be used once a device in use here is released.",
                           name, server)
        : wxString::Format("Device \"%s\" of server \"%s\" cannot be used: the driver on this computer could not "
                           "take it.",
                           name, server);
    if (device && autoUseCovers(held, *device)) {
        // Used automatically: not asked for again until a local address is
        // freed, and told in the log only, as a refusal of an automatically
        // used device is.
        autoUseHolds.hold(ack.address, ack.connectionId, AutoUseHolds::Reason::RefusedHere);
        wxLogInfo("%s", text);
        return;
    }
    postErrorBox<EVT_ID_LIST_MESSAGE_BOX>(target, text);
}

void DeviceUse::localAddressFreed()
{
    // While an asked-for device is still unanswered, nothing is started: its success asks for the
    // next one anyway.
    if (!askingRefusedHere)
        askNextRefusedHere();
}

void DeviceUse::askNextRefusedHere()
{
    QualifiedAddressPayload next;
    // Each round must take its entry out of the holds, or a skipped one would come back for ever.
    // Entries that no longer fit are dropped: the device is gone, its two lowest state bits are
    // not StatePresent alone, or its rules have been switched off since.
    while (autoUseHolds.takeRefusedHere(&next.address, &next.connectionId)) {
        {
            ConnectionStateTable::Hold held = table.hold();
            const DeviceEvent* device = held.findDevice(next.connectionId, next.address);
            if (!device || (device->state & 3) != DeviceEvent::StatePresent || !autoUseCovers(held, *device))
                continue;
        }
        // Set before the event goes out, so that bindAnswered can match the answer. One device is
        // asked for at a time, since a freed address serves one.
        askingRefusedHere = true;
        askedRefusedHere = next;
        postEvent<EVT_ID_USE_DEVICE>(target, next);
        return;
    }
}

void DeviceUse::bindFailed(const BindAckEvent& ack)
{
    if (ack.address == 0) {
        postErrorBox<EVT_ID_LIST_MESSAGE_BOX>(target, fillPlaceholders(translate("ERROR_USING_DEVICE"), {wxString()}));
        return;
    }
    // Copied out under the hold, because reactToRefusedBind runs after it has ended. The two texts
    // are filled in only where rules are switched off; the one message that uses them, for result
    // 4 under an All or Hub rule, comes by that way.
    bool hubAutoUsed = false;
    wxString hostText;
    wxString productName;
    {
        ConnectionStateTable::Hold held = table.hold();
        const ConnectionState* record = held.find(ack.connectionId);
        const DeviceEvent* device = held.findDevice(ack.connectionId, ack.address);
        if (record && device) {
            AutoUseKeys keys(hubNameOf(application, record), device->idProduct, device->idVendor, ack.address);
            std::array<wxString, AutoUseKeys::RuleCount> values = keys.read(application);
            // Noted before the rules are switched off below, as the choice of message depends on
            // it.
            hubAutoUsed = AutoUseKeys::isOn(values[AutoUseKeys::All]) || AutoUseKeys::isOn(values[AutoUseKeys::Hub]);
            bool autoUsed = false;
            for (const wxString& value : values)
                autoUsed = autoUsed || AutoUseKeys::isOn(value);
            // With a stored password about to be sent, result 6 is not final, and the rules stay
            // on until the next answer.
            const bool storedPasswordWillDo =
                ack.resultCode == kPasswordNeeded && !owner.storedPasswordToSend(ack.address, ack.connectionId).empty();
            if (autoUsed && !storedPasswordWillDo) {
                if (ack.resultCode == kBindFailed) {
                    // Until the retry is due, the device's announcements do
                    // not ask for it again.
                    autoUseHolds.hold(ack.address, ack.connectionId, AutoUseHolds::Reason::RetryPending);
                    scheduleDelayedUse(ack.address, ack.connectionId, retryDelay(application));
                    wxLogInfo("Retrying to use device at address %u, as the previous bind failed with an error",
                              ack.address);
                    return;
                }
                // For example, result 4 on a device used through its Hub rule writes "0" to the
                // three device rules, leaves Hub on and ends in a log line. Result 6 without a
                // stored password writes "0" to all five, and the person is asked.
                if (ack.resultCode != kNotAuthorised) {
                    keys.write(application, AutoUseKeys::All, "0");
                    keys.write(application, AutoUseKeys::Hub, "0");
                }
                for (AutoUseKeys::Rule rule : {AutoUseKeys::DevicePort, AutoUseKeys::Device, AutoUseKeys::Port})
                    keys.write(application, rule, "0");
                // A server rule still on (result 4) would use it again at
                // its next free announcement, and be refused again.
                autoUseHolds.hold(ack.address, ack.connectionId, AutoUseHolds::Reason::RefusedByServer);
                hostText = record->connectionEvent ? record->connectionEvent->host : wxString();
                productName = device->product;
            }
        }
    }
    reactToRefusedBind(ack, hubAutoUsed, hostText, productName);
}

void DeviceUse::reactToRefusedBind(const BindAckEvent& ack, bool hubAutoUsed, const wxString& hostText,
                                   const wxString& productName)
{
    // Result 1 gets here only for a device without an automatic use rule or unknown to the table;
    // bindFailed returns early otherwise.
    switch (ack.resultCode) {
    case kBindFailed:
        postErrorBox<EVT_ID_LIST_MESSAGE_BOX>(target, fillPlaceholders(translate("ERROR_USING_DEVICE"), {wxString()}));
        return;
    case kNotAuthorised:
        if (!hubAutoUsed)
            postErrorBox<EVT_ID_LIST_MESSAGE_BOX>(target, translate("NOT_AUTHORIZED"));
        else
            wxLogInfo("%s", fillPlaceholders(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), {hostText, productName}));
        return;
    case kPasswordNeeded:
    case kUserAndPasswordNeeded: {
        // bindFailed may have asked this for the same refusal, so the call has to give the same
        // answer twice; the mark of a sent password is set only in sendStoredPassword.
        wxString password = owner.storedPasswordToSend(ack.address, ack.connectionId);
        if (!password.empty()) {
            sendStoredPassword(ack, password);
            return;
        }
        RequestDevicePasswordPayload ask;
        ask.address = ack.address;
        ask.connectionId = ack.connectionId;
        ask.askUserName = ack.resultCode == kUserAndPasswordNeeded;
        postEvent<EVT_ID_REQUEST_DEVICE_PASSWORD>(target, ask);
        return;
    }
    default:
        return;
    }
}

void DeviceUse::sendStoredPassword(const BindAckEvent& ack, const wxString& password)
{
    // Marked before the password goes out, so that the mark is there when the next refusal comes.
    passwords.markSent(ack.address, ack.connectionId);
    AddressConnIdStringPayload send;
    send.address = ack.address;
    send.connectionId = ack.connectionId;
    send.string = password;
    postEvent<EVT_ID_SEND_DEVICE_PASSWORD>(target, send);
    wxLogInfo("Sending presaved password for device %u on connection %u", ack.address, unsigned(ack.connectionId));
}

void DeviceUse::unbindAnswered(const UnbindAckEvent& ack)
{
    ConnectionStateTable::Hold held = table.hold();
    const DeviceEvent* device = held.findDevice(ack.connectionId, ack.address);
    // Counts only if the table still shows the device as used here when the answer arrives; the
    // hook below runs for any status.
    if (ack.status == kKickedOff && device && ClientStateReports::inUseByThisClient(*device)) {
        wxLogInfo("You were just kicked off '%s'", device->product);
        kickedOffDevices.emplace_back(ack.address, ack.connectionId);
    }
    if (device)
        owner.runClientHook(cfg::HookAfterUnbind, *device, hubNameOf(application, held.find(ack.connectionId)));
}

void DeviceUse::stop(const QualifiedAddressPayload& request)
{
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(request.connectionId);
    const DeviceEvent* device = held.findDevice(request.connectionId, request.address);
    // False also for a device the table does not know, which then needs the right to stop other
    // clients' devices.
    const bool usedHere = device && ClientStateReports::inUseByThisClient(*device);
    // Rules go off before the release is asked for: with one still on, the freed device could be
    // taken again at its next announcement. record is not null here, as the device was found under
    // the same connection.
    if (usedHere)
        turnOffAutoUse(record, *device);
    // Only an administrator, or the service on behalf of its GUI, may take a
    // device from another client.
    if (!usedHere && !owner.mayStopOtherClientsDevices())
        return;
    if (device)
        owner.runClientHook(cfg::HookBeforeUnbind, *device, hubNameOf(application, record));
    postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(target, request);
}

void DeviceUse::stopAll()
{
    // The release requests go out directly, not through stop: no hook runs before them, and
    // automatic use rules stay on. They are posted, so that no handler runs while the loop walks
    // the table.
    ConnectionStateTable::Hold held = table.hold();
    for (const auto& entry : held.states()) {
        for (const DeviceEvent& device : entry.second->devices) {
            if ((device.state & 5) != 0)
                postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(target,
                                                            QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

void DeviceUse::stopAllLocal()
{
    ConnectionStateTable::Hold held = table.hold();
    for (const auto& entry : held.states()) {
        for (const DeviceEvent& device : entry.second->devices) {
            // Goes by who uses the device, where stopAll goes by state bits alone; rules stay on
            // here too.
            if ((device.state & DeviceEvent::StatePresent) != 0 && ClientStateReports::inUseByThisClient(device))
                postEvent<EVT_ID_STOP_USING_DEVICE_REQUEST>(target,
                                                            QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

void DeviceUse::powerCycle(const QualifiedAddressPayload& request)
{
    // The on request follows 1 second later from the delayed poster, so this thread does not wait.
    postEvent<EVT_ID_PORT_POWER_REQUEST>(target, portPower(request.address, request.connectionId, kPowerOff));
    delayedEvents.schedule(
        kPowerCycleOffTime,
        makeEvent<EVT_ID_PORT_POWER_REQUEST>(portPower(request.address, request.connectionId, kPowerOn)));
}

void DeviceUse::forgetConnection(uint16_t connectionId)
{
    autoUseHolds.forgetConnection(connectionId);
    // No answer is to be expected from a closed connection; with the flag left set,
    // localAddressFreed would not ask for another device.
    if (askingRefusedHere && askedRefusedHere.connectionId == connectionId)
        askingRefusedHere = false;
    kickedOffDevices.remove_if(
        [connectionId](const QualifiedAddressPayload& device) { return device.connectionId == connectionId; });
}

void DeviceUse::turnOffAutoUse(const ConnectionState* record, const DeviceEvent& device)
{
    const ConnectionEvent* connection = record->connectionEvent.get();
    const wxString hub = connection
        ? qualifiedHubName(application, connection->serverName, connection->serverSerial, connection->interfaceName)
        : qualifiedHubName(application, wxString(), device.serverSerial, wxString());
    AutoUseKeys keys(hub, device.idProduct, device.idVendor, device.address);
    for (AutoUseKeys::Rule rule :
         {AutoUseKeys::DevicePort, AutoUseKeys::Device, AutoUseKeys::Port, AutoUseKeys::Hub, AutoUseKeys::All}) {
        wxString value;
        // Only rules that are on are written, so a key not set is not created. For a device used
        // through its Hub or All rule this ends automatic use beyond the one device.
        if (keys.read(application, rule, &value) && AutoUseKeys::isOn(value))
            keys.write(application, rule, "0");
    }
}

void DeviceUse::attachUseRequestListener(UseRequestListener* listener)
{
    // One listener at a time, not owned: a second attach replaces the first, and a listener must
    // detach before it goes.
    useRequestListener = listener;
}

void DeviceUse::detachUseRequestListener(UseRequestListener* listener)
{
    // A detach by a listener that has been replaced leaves its successor in place.
    if (useRequestListener == listener)
        useRequestListener = nullptr;
}
