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
#include "payloads/AppExitRequestPayload.h"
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
#include "pipe/ForwardedEventIds.h"

#include <wx/app.h>
#include <wx/log.h>

#include <iterator>
#include <utility>
#include <vector>

using SGA = ServiceGUIApplication;

template <size_t... Index>
std::vector<SGA::Forwarder> SGA::forwardedIdRows(std::index_sequence<Index...>)
{
    return {onEvent<kEvtForwardedIds[Index]>(&SGA::forwardSerialized<EventPayload<kEvtForwardedIds[Index]>>)...};
}

std::vector<SGA::Forwarder> SGA::forwarderRows()
{
    std::vector<Forwarder> rows = forwardedIdRows(std::make_index_sequence<std::size(kEvtForwardedIds)>());
    rows.insert(rows.end(),
                {
                    onEvent<EVT_ID_APP_EXIT_REQUEST>(&SGA::onExitRequest),
                    onEvent<EVT_ID_SET_AUTO_FIND>(&SGA::sendAutoFind),
                    onEvent<EVT_ID_TOGGLE_AUTO_USE_ALL>(&SGA::sendAutoUseAll),
                    onEvent<EVT_ID_SET_REVERSE_LOOKUP>(&SGA::sendReverse),
                    onEvent<EVT_ID_SET_SSL_REVERSE_LOOKUP>(&SGA::sendSSLReverse),
                    onEvent<EVT_ID_LIST_REVERSE_CLIENTS>(&SGA::listReverseClients),
                    onEvent<EVT_ID_INSTALL_SERVICE_REQUEST>(&SGA::handleInstallServiceRequest),
                    onEvent<EVT_ID_SERVICE_LOST>(&SGA::handleServiceLost),
                });
    return rows;
}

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
    // Another client's device too: the service takes it as its own window
    // would.
    if (id == EVT_ID_STOP_USING_DEVICE || id == EVT_ID_STOP_USING_DEVICE_REQUEST)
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
    if (plainCommand.empty()) {
        tellAdministratorNeeded();
        return;
    }
    // The command itself may carry a password: it is not logged.
    if (!plainCommands.push(plainCommand))
        wxLogWarning("A request to the service is not sent: %zu requests are still waiting for the service",
                     ServiceRequestQueue::kLimit);
}

void ServiceGUIApplication::sendPlainCommandWaiting(const wxString& request)
{
    wxString reply;
    if (!send(request, reply) || reply != pipecmd::AccessDenied)
        return;
    MessageBoxEvent notice;
    notice.text = administratorText();
    notice.style = kWarningStyle;
    postEvent<EVT_ID_MESSAGE_BOX>(app, notice);
}

void ServiceGUIApplication::bindEvents()
{
    if (forwarding.bound() || !app)
        return;
    forwarding = EventBindings(this, forwarderRows());
}

void ServiceGUIApplication::unbindEvents()
{
    forwarding.reset();
}

// The element's "eventId" carries the forwarded event's own id, so one
// forwarder serves every id of its class.
template <class Payload>
void ServiceGUIApplication::forwardSerialized(wxThreadEvent& event, const Payload& payload)
{
    event.Skip();
    wxString reply;
    if (send(wxString(pipecmd::Event) + "," + payload.serialize(event.GetId()), reply) &&
        reply == pipecmd::AccessDenied)
        answerRefusal(plainCommandOf(event.GetId(), payload));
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
void ServiceGUIApplication::listReverseClients(wxThreadEvent& event, const StringPayload& serial)
{
    event.Skip();
    wxString reply;
    if (!send(wxString(pipecmd::ListReverse) + "," + serial.string, reply))
        return;
    if (reply == "FAILED" || reply.StartsWith("ERROR")) {
        MessageBoxEvent notice;
        notice.text = wxString::Format("Listing the reverse clients of %s failed (%s)", serial.string, reply);
        notice.style = MessageBoxEvent::StyleError;
        postEvent<EVT_ID_MESSAGE_BOX>(app, notice);
        return;
    }
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(app, ListReverseClientsAckPayload(serial.string, reply));
}
