// Using and stopping devices: the use request with the driver link loaded on
// demand and the before-bind hook, the server's bind and unbind answers, the
// stop requests and the port power cycle.

#include "engine/LocalApplication.h"

#include "engine/AutoUseKeys.h"
#include "engine/ClientStateReports.h"
#include "contract/UseRequestListener.h"
#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "core/driverlink/WindowsClientDriver.h"
#include "foundation/Language.h"
#include "foundation/LeadingInteger.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/UnbindAckEvent.h"

#include <wx/log.h>

#include <array>
#include <initializer_list>

namespace {
constexpr const char* kProductDisplayName = "Tamsel USB Share Client";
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
    auto next = values.begin();
    size_t from = 0;
    for (size_t at = pattern.find("%s"); at != wxString::npos; at = pattern.find("%s", from)) {
        out << pattern.substr(from, at - from) << (next != values.end() ? *next++ : wxString());
        from = at + 2;
    }
    out << pattern.substr(from);
    return out;
}

QualifiedAddressPayload qualifiedAddress(uint32_t address, uint16_t connectionId)
{
    QualifiedAddressPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    return payload;
}

std::unique_ptr<wxThreadEvent> portPowerEvent(uint32_t address, uint16_t connectionId, uint8_t command)
{
    PortPowerControlPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    payload.powerOn = command;
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, EVT_ID_PORT_POWER_REQUEST);
    event->SetPayload(payload);
    return event;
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

wxString LocalApplication::hubNameOf(const ConnectionState* record) const
{
    return ::hubNameOf(*this, record);
}

wxString LocalApplication::qualifiedHubName(const wxString& serverName, const wxString& serverSerial,
                                            const wxString& interfaceName) const
{
    return ::qualifiedHubName(*this, serverName, serverSerial, interfaceName);
}

void LocalApplication::postErrorBox(int id, const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    postThreadEventPayload(app, id, box);
}

void LocalApplication::loadClientDriver()
{
    if (clientDriver.use())
        return;
    auto link = std::make_unique<WindowsClientDriver>(this, isService);
    link->setServerRoute(driverServerRoute());
    if (link->start()) {
        loadedDriver = link.release();
        clientDriver.store(loadedDriver);
        return;
    }
    link.reset();
    wxString text =
        wxString::Format("The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.",
                         kProductDisplayName, kProductDisplayName);
    responseOutputter(text);
    // A tray started from a menu has no visible standard output: the person
    // hears of it through the front end as well.
    postErrorBox(EVT_ID_MESSAGE_BOX, text);
}

void LocalApplication::releaseClientDriver()
{
    if (!loadedDriver)
        return;
    // Someone else (teardown) may have taken the link out of the slot and
    // deleted it already; then it is not ours to delete.
    bool stillPublished = clientDriver.use().get() == loadedDriver;
    if (stillPublished) {
        clientDriver.store(nullptr);
        loadedDriver->stop();
        delete loadedDriver;
    }
    loadedDriver = nullptr;
}

bool LocalApplication::scheduleDelayedUse(uint32_t address, uint16_t connectionId, std::chrono::seconds delay)
{
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, EVT_ID_USE_DEVICE);
    event->SetPayload(qualifiedAddress(address, connectionId));
    return delayedEvents.schedule(delay, std::move(event));
}

void LocalApplication::stopDelayedWork()
{
    delayedEvents.stop();
}

void LocalApplication::handleUseDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        useDevice(request);
}

bool LocalApplication::serverMarkedForAutoUse(const ConnectionState* record)
{
    const AutoUseKeys keys(hubNameOf(record), 0, 0, 0);
    for (AutoUseKeys::Rule rule : {AutoUseKeys::All, AutoUseKeys::Hub}) {
        wxString value;
        if (keys.read(*this, rule, &value) && AutoUseKeys::isOn(value))
            return true;
    }
    return false;
}

void LocalApplication::handleServerUseDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (!readEventPayload(event, request))
        return;
    {
        ConnectionStateTable::Hold table = connectionStates.hold();
        const ConnectionState* record = table.find(request.connectionId);
        if (!record || !serverMarkedForAutoUse(record)) {
            const ConnectionEvent* connection = record ? record->connectionEvent.get() : nullptr;
            const DeviceEvent* device = table.findDevice(request.connectionId, request.address);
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
    useDevice(request);
}

void LocalApplication::useDevice(const QualifiedAddressPayload& request)
{
    passwords.forgetSent(request.address, request.connectionId);
    if (!clientDriver.use()) {
        loadClientDriver();
        if (!clientDriver.use()) {
            if (useRequestListener)
                useRequestListener->useRequestFailed(request.address, request.connectionId);
            return;
        }
    }
    {
        ConnectionStateTable::Hold table = connectionStates.hold();
        const ConnectionState* record = table.find(request.connectionId);
        if (const DeviceEvent* device = table.findDevice(request.connectionId, request.address))
            runClientHook(cfg::HookBeforeBind, *device, hubNameOf(record));
    }
    // Sent whether or not the table knows the device: the server decides.
    // Delivered to the connections' protocol handlers at once, not queued
    // behind this request's own work.
    deliverThreadEventPayload(app, EVT_ID_USE_DEVICE_REQUEST, request);
}

void LocalApplication::handleBindAck(wxThreadEvent& event)
{
    BindAckEvent ack;
    if (!readEventPayload(event, ack))
        return;
    if (ack.resultCode == 0) {
        handleBindAckSuccess(ack);
        return;
    }
    handleBindAckFailed(ack);
    // The server bound the device but this client could not take it: without
    // a release the server would keep it bound to nobody.
    if (ack.boundOnServer && ack.address != 0) {
        wxLogInfo("Releasing device %u on connection %u again, as this client could not take it", ack.address,
                  unsigned(ack.connectionId));
        postThreadEventPayload(app, EVT_ID_STOP_USING_DEVICE_REQUEST, qualifiedAddress(ack.address, ack.connectionId));
    }
}

void LocalApplication::handleBindAckSuccess(BindAckEvent ack)
{
    if (ack.address == 0)
        return;
    passwords.forgetSent(ack.address, ack.connectionId);
    ConnectionStateTable::Hold table = connectionStates.hold();
    const ConnectionState* record = table.find(ack.connectionId);
    if (const DeviceEvent* device = table.findDevice(ack.connectionId, ack.address))
        runClientHook(cfg::HookAfterBind, *device, hubNameOf(record));
    commitPresavedPassword(ack.address, ack.connectionId, record);
}

void LocalApplication::handleBindAckFailed(BindAckEvent ack)
{
    if (ack.address == 0) {
        postErrorBox(EVT_ID_LIST_MESSAGE_BOX, fillPlaceholders(translate("ERROR_USING_DEVICE"), {wxString()}));
        return;
    }
    bool hubAutoUsed = false;
    wxString hostText;
    wxString productName;
    {
        ConnectionStateTable::Hold table = connectionStates.hold();
        const ConnectionState* record = table.find(ack.connectionId);
        const DeviceEvent* device = table.findDevice(ack.connectionId, ack.address);
        if (record && device) {
            AutoUseKeys keys(hubNameOf(record), device->idProduct, device->idVendor, ack.address);
            std::array<wxString, AutoUseKeys::RuleCount> values = keys.read(*this);
            hubAutoUsed = AutoUseKeys::isOn(values[AutoUseKeys::All]) || AutoUseKeys::isOn(values[AutoUseKeys::Hub]);
            bool autoUsed = false;
            for (const wxString& value : values)
                autoUsed = autoUsed || AutoUseKeys::isOn(value);
            const bool storedPasswordWillDo =
                ack.resultCode == kPasswordNeeded && !storedPasswordToSend(ack.address, ack.connectionId).empty();
            if (autoUsed && !storedPasswordWillDo) {
                if (ack.resultCode == kBindFailed) {
                    std::chrono::seconds delay = retryDelay(*this);
                    scheduleDelayedUse(ack.address, ack.connectionId, delay);
                    wxLogInfo("Retrying to use device at address %u, as the previous bind failed with an error",
                              ack.address);
                    return;
                }
                if (ack.resultCode != kNotAuthorised) {
                    keys.write(*this, AutoUseKeys::All, "0");
                    keys.write(*this, AutoUseKeys::Hub, "0");
                }
                for (AutoUseKeys::Rule rule : {AutoUseKeys::DevicePort, AutoUseKeys::Device, AutoUseKeys::Port})
                    keys.write(*this, rule, "0");
                hostText = record->connectionEvent ? record->connectionEvent->host : wxString();
                productName = device->product;
            }
        }
    }
    reactToRefusedBind(ack, hubAutoUsed, hostText, productName);
}

void LocalApplication::reactToRefusedBind(const BindAckEvent& ack, bool hubAutoUsed, const wxString& hostText,
                                          const wxString& productName)
{
    switch (ack.resultCode) {
    case kBindFailed:
        postErrorBox(EVT_ID_LIST_MESSAGE_BOX, fillPlaceholders(translate("ERROR_USING_DEVICE"), {wxString()}));
        return;
    case kNotAuthorised:
        if (!hubAutoUsed)
            postErrorBox(EVT_ID_LIST_MESSAGE_BOX, translate("NOT_AUTHORIZED"));
        else
            wxLogInfo("%s", fillPlaceholders(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), {hostText, productName}));
        return;
    case kPasswordNeeded:
    case kUserAndPasswordNeeded: {
        wxString password = storedPasswordToSend(ack.address, ack.connectionId);
        if (!password.empty()) {
            passwords.markSent(ack.address, ack.connectionId);
            AddressConnIdStringPayload send;
            send.address = ack.address;
            send.connectionId = ack.connectionId;
            send.string = password;
            postThreadEventPayload(app, EVT_ID_SEND_DEVICE_PASSWORD, send);
            wxLogInfo("Sending presaved password for device %u on connection %u", ack.address,
                      unsigned(ack.connectionId));
            return;
        }
        RequestDevicePasswordPayload ask;
        ask.address = ack.address;
        ask.connectionId = ack.connectionId;
        ask.askUserName = ack.resultCode == kUserAndPasswordNeeded;
        postThreadEventPayload(app, EVT_ID_REQUEST_DEVICE_PASSWORD, ask);
        return;
    }
    default:
        return;
    }
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event)
{
    UnbindAckEvent ack;
    if (!readEventPayload(event, ack))
        return;
    ConnectionStateTable::Hold table = connectionStates.hold();
    const DeviceEvent* device = table.findDevice(ack.connectionId, ack.address);
    if (ack.status == kKickedOff && device && ClientStateReports::inUseByThisClient(*device)) {
        wxLogInfo("You were just kicked off '%s'", device->product);
        kickedOffDevices.push_back(qualifiedAddress(ack.address, ack.connectionId));
    }
    if (device)
        runClientHook(cfg::HookAfterUnbind, *device, hubNameOf(table.find(ack.connectionId)));
}

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (!readEventPayload(event, request))
        return;
    ConnectionStateTable::Hold table = connectionStates.hold();
    const ConnectionState* record = table.find(request.connectionId);
    const DeviceEvent* device = table.findDevice(request.connectionId, request.address);
    const bool usedHere = device && ClientStateReports::inUseByThisClient(*device);
    if (usedHere) {
        const ConnectionEvent* connection = record->connectionEvent.get();
        turnOffAutoUseForDevice(connection ? connection->serverSerial : device->serverSerial,
                                connection ? connection->serverName : wxString(),
                                connection ? connection->interfaceName : wxString(), device->idProduct,
                                device->idVendor, request.address);
    }
    // Only an administrator, or the service on behalf of its GUI, may take a
    // device from another client.
    if (!usedHere && !adminMode && !isService)
        return;
    if (device)
        runClientHook(cfg::HookBeforeUnbind, *device, hubNameOf(record));
    postThreadEventPayload(app, EVT_ID_STOP_USING_DEVICE_REQUEST, request);
}

void LocalApplication::handleStopUsingAll(wxThreadEvent&)
{
    ConnectionStateTable::Hold table = connectionStates.hold();
    for (const auto& entry : table.states()) {
        for (const DeviceEvent& device : entry.second->devices) {
            if ((device.state & 5) != 0)
                postThreadEventPayload(app, EVT_ID_STOP_USING_DEVICE_REQUEST,
                                       qualifiedAddress(device.address, entry.first));
        }
    }
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent&)
{
    ConnectionStateTable::Hold table = connectionStates.hold();
    for (const auto& entry : table.states()) {
        for (const DeviceEvent& device : entry.second->devices) {
            if ((device.state & DeviceEvent::StatePresent) != 0 && ClientStateReports::inUseByThisClient(device))
                postThreadEventPayload(app, EVT_ID_STOP_USING_DEVICE_REQUEST,
                                       qualifiedAddress(device.address, entry.first));
        }
    }
}

void LocalApplication::handlePortPower(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (!readEventPayload(event, request))
        return;
    std::unique_ptr<wxThreadEvent> off = portPowerEvent(request.address, request.connectionId, kPowerOff);
    wxQueueEvent(app, off.release());
    delayedEvents.schedule(kPowerCycleOffTime, portPowerEvent(request.address, request.connectionId, kPowerOn));
}

void LocalApplication::turnOffAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
                                               const wxString& interfaceName, uint16_t idProduct, uint16_t idVendor,
                                               uint32_t address)
{
    AutoUseKeys keys(qualifiedHubName(serverName, serverSerial, interfaceName), idProduct, idVendor, address);
    for (AutoUseKeys::Rule rule :
         {AutoUseKeys::DevicePort, AutoUseKeys::Device, AutoUseKeys::Port, AutoUseKeys::Hub, AutoUseKeys::All}) {
        wxString value;
        if (keys.read(*this, rule, &value) && AutoUseKeys::isOn(value))
            keys.write(*this, rule, "0");
    }
}

wxString LocalApplication::serverInfoText(const wxString& name)
{
    return ClientStateReports(*this, connectionStates).serverInfoText(name);
}

wxString LocalApplication::deviceInfoText(uint32_t address, uint16_t connectionId)
{
    return ClientStateReports(*this, connectionStates).deviceInfoText(address, connectionId);
}

wxString LocalApplication::deviceListText()
{
    return ClientStateReports(*this, connectionStates).deviceListText();
}

wxString LocalApplication::clientStateXml()
{
    return ClientStateReports(*this, connectionStates).clientStateXml();
}

void LocalApplication::attachUseRequestListener(UseRequestListener* listener)
{
    useRequestListener = listener;
}

void LocalApplication::detachUseRequestListener(UseRequestListener* listener)
{
    if (useRequestListener == listener)
        useRequestListener = nullptr;
}
