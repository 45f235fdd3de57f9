// The service GUI's forwarders: what the window posts and no engine here
// handles goes to the service, as "EVT," with the payload's XML (the service
// posts it again under the same id) or as one of the pipe's plain commands.
// The outcome comes back through the polling; replies are not looked at,
// except for the one request that is answered with a list, and a refusal:
// a user who is not one of the service's administrators may not send
// events, and uses and stops devices by the plain commands instead.

#include "servicegui/ServiceGUIApplication.h"

#include "contract/PipeCommands.h"
#include "contract/ThreadEvents.h"
#include "foundation/DeviceAddressText.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUsePayload.h"

#include <wx/app.h>

const ServiceGUIApplication::Forwarder ServiceGUIApplication::forwarders[] = {
    {EVT_ID_TEXT_COMMAND, &ServiceGUIApplication::forwardStringPayload},
    {EVT_ID_STOP_USING_DEVICE, &ServiceGUIApplication::forwardQualifiedAddress},
    {EVT_ID_STOP_USING_DEVICE_REQUEST, &ServiceGUIApplication::forwardQualifiedAddress},
    {EVT_ID_USE_DEVICE, &ServiceGUIApplication::forwardQualifiedAddress},
    {EVT_ID_PRESAVED_PASSWORD, &ServiceGUIApplication::forwardAddressConnIdString},
    {EVT_ID_IGNORE_DEVICE, &ServiceGUIApplication::forwardIgnoreDevice},
    {EVT_ID_CUSTOM_DEVICE_EVENT, &ServiceGUIApplication::forwardAddressConnIdString},
    {EVT_ID_APP_EXIT_REQUEST, &ServiceGUIApplication::onExitRequest},
    {EVT_ID_SET_DEVICE_NICKNAME_REQUEST, &ServiceGUIApplication::forwardSetDeviceNickname},
    {EVT_ID_SET_AUTO_FIND, &ServiceGUIApplication::sendAutoFind},
    {EVT_ID_TOGGLE_AUTO_USE_ALL, &ServiceGUIApplication::sendAutoUseAll},
    {EVT_ID_TOGGLE_AUTO_USE_HUB, &ServiceGUIApplication::forwardToggleAutoUse},
    {EVT_ID_TOGGLE_AUTO_USE_PORT, &ServiceGUIApplication::forwardToggleAutoUse},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE, &ServiceGUIApplication::forwardToggleAutoUse},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT, &ServiceGUIApplication::forwardToggleAutoUse},
    {EVT_ID_RENAME_SERVER_REQUEST, &ServiceGUIApplication::forwardRenameServer},
    {EVT_ID_SEND_DEVICE_PASSWORD, &ServiceGUIApplication::forwardAddressConnIdString},
    {EVT_ID_LIST_IGNORED_DEVICES, &ServiceGUIApplication::forwardAddressConnIdString},
    {EVT_ID_UNIGNORE_DEVICE, &ServiceGUIApplication::forwardAddressConnIdString},
    {EVT_ID_SET_REVERSE_LOOKUP, &ServiceGUIApplication::sendReverse},
    {EVT_ID_SET_SSL_REVERSE_LOOKUP, &ServiceGUIApplication::sendSSLReverse},
    {EVT_ID_MANUAL_HUB_ADD, &ServiceGUIApplication::forwardHostPort},
    {EVT_ID_MANUAL_HUB_REMOVE, &ServiceGUIApplication::forwardHostPort},
    {EVT_ID_FARLINK_HUB_ADD, &ServiceGUIApplication::forwardStringPayload},
    {EVT_ID_FARLINK_HUB_REMOVE, &ServiceGUIApplication::forwardStringPayload},
    {EVT_ID_LIST_REVERSE_CLIENTS, &ServiceGUIApplication::listReverseClients},
    {EVT_ID_ADD_REVERSE_CLIENT, &ServiceGUIApplication::forwardReverse},
    {EVT_ID_REMOVE_REVERSE_CLIENT, &ServiceGUIApplication::forwardReverse},
    {EVT_ID_INSTALL_SERVICE_REQUEST, &ServiceGUIApplication::handleInstallServiceRequest},
    {EVT_ID_SERVICE_LOST, &ServiceGUIApplication::handleServiceLost},
};

namespace {
// The plain command that does what the forwarded event asks, for the events
// of a device's use that every user may ask for; empty for the others.
template <class Payload>
wxString plainCommandOf(int, const Payload&)
{
    return wxString();
}

wxString plainCommandOf(int id, const QualifiedAddressPayload& payload)
{
    const wxString device = numberedDeviceAddress(payload.connectionId, payload.address);
    if (id == EVT_ID_USE_DEVICE)
        return wxString(pipecmd::Use) + "," + device;
    if (id == EVT_ID_STOP_USING_DEVICE)
        return wxString(pipecmd::StopUsing) + "," + device;
    return wxString();
}

wxString plainCommandOf(int id, const AddressConnIdStringPayload& payload)
{
    const wxString device = numberedDeviceAddress(payload.connectionId, payload.address);
    // The password the person typed for a device goes with its use.
    if (id == EVT_ID_SEND_DEVICE_PASSWORD)
        return wxString(pipecmd::Use) + "," + device + "," + payload.string;
    if (id == EVT_ID_CUSTOM_DEVICE_EVENT)
        return wxString(pipecmd::CustomEvent) + "," + device + "," + payload.string;
    return wxString();
}
} // namespace

void ServiceGUIApplication::answerRefusal(const wxString& plainCommand)
{
    wxString reply;
    if (plainCommand.empty() || (send(plainCommand, reply) && reply == pipecmd::AccessDenied))
        tellAdministratorNeeded();
}

void ServiceGUIApplication::bindEvents()
{
    if (forwarding.bound() || !app)
        return;
    forwarding = EventBindings(this, forwarders);
}

void ServiceGUIApplication::unbindEvents()
{
    forwarding.reset();
}

// The element's "eventId" carries the forwarded event's own id, so one
// forwarder serves every id of its class.
template <class Payload>
void ServiceGUIApplication::forwardSerialized(wxThreadEvent& event)
{
    event.Skip();
    Payload payload;
    if (!readEventPayload(event, payload))
        return;
    wxString reply;
    if (send(wxString(pipecmd::Event) + "," + payload.serialize(event.GetId()), reply) &&
        reply == pipecmd::AccessDenied)
        answerRefusal(plainCommandOf(event.GetId(), payload));
}

void ServiceGUIApplication::forwardStringPayload(wxThreadEvent& event)
{
    forwardSerialized<StringPayload>(event);
}

void ServiceGUIApplication::forwardQualifiedAddress(wxThreadEvent& event)
{
    forwardSerialized<QualifiedAddressPayload>(event);
}

void ServiceGUIApplication::forwardAddressConnIdString(wxThreadEvent& event)
{
    forwardSerialized<AddressConnIdStringPayload>(event);
}

void ServiceGUIApplication::forwardIgnoreDevice(wxThreadEvent& event)
{
    forwardSerialized<IgnoreDevicePayload>(event);
}

void ServiceGUIApplication::forwardSetDeviceNickname(wxThreadEvent& event)
{
    forwardSerialized<SetDeviceNicknamePayload>(event);
}

void ServiceGUIApplication::forwardToggleAutoUse(wxThreadEvent& event)
{
    forwardSerialized<ToggleAutoUsePayload>(event);
}

void ServiceGUIApplication::forwardRenameServer(wxThreadEvent& event)
{
    forwardSerialized<RenameServerPayload>(event);
}

void ServiceGUIApplication::forwardHostPort(wxThreadEvent& event)
{
    forwardSerialized<HostPortPayload>(event);
}

void ServiceGUIApplication::forwardReverse(wxThreadEvent& event)
{
    forwardSerialized<ReversePayload>(event);
}

// The service toggles these settings as it has them; the window's event
// carries nothing the commands would need.
void ServiceGUIApplication::sendAutoFind(wxThreadEvent& event)
{
    sendPlainCommand(event, pipecmd::AutoFind);
}

void ServiceGUIApplication::sendAutoUseAll(wxThreadEvent& event)
{
    sendPlainCommand(event, pipecmd::AutoUseAll);
}

void ServiceGUIApplication::sendReverse(wxThreadEvent& event)
{
    sendPlainCommand(event, pipecmd::Reverse);
}

void ServiceGUIApplication::sendSSLReverse(wxThreadEvent& event)
{
    sendPlainCommand(event, pipecmd::SslReverse);
}

void ServiceGUIApplication::sendPlainCommand(wxThreadEvent& event, const char* command)
{
    event.Skip();
    wxString reply;
    if (send(command, reply) && reply == pipecmd::AccessDenied)
        tellAdministratorNeeded();
}

// "FAILED" (the service's wait ran out) and an "ERROR:" text are no list:
// the person is told, and the dialog gets no answer, as when no reply came.
void ServiceGUIApplication::listReverseClients(wxThreadEvent& event)
{
    event.Skip();
    StringPayload serial;
    if (!readEventPayload(event, serial))
        return;
    wxString reply;
    if (!send(wxString(pipecmd::ListReverse) + "," + serial.string, reply))
        return;
    if (reply == "FAILED" || reply.StartsWith("ERROR")) {
        MessageBoxEvent notice;
        notice.text = wxString::Format("Listing the reverse clients of %s failed (%s)", serial.string, reply);
        notice.style = MessageBoxEvent::StyleError;
        postThreadEventPayload(app, EVT_ID_MESSAGE_BOX, notice);
        return;
    }
    postThreadEventPayload(app, EVT_ID_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload(serial.string, reply));
}
