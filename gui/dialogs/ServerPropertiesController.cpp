/*
 * Presents a snapshot of one server connection in a modal dialog that the constructor builds,
 * fills and runs to its end. The Server copy is const, so state, version and address are written
 * once; only the name and the connected time change while the dialog is open. A timer recomputes
 * the time, a configuration event with the same connection id replaces the name, and a closed
 * event with that id ends the dialog. Clicks are turned into events for the application, and all
 * but a rename also close the dialog. The field texts come from static functions that touch no
 * control.
 */
#include "gui/dialogs/ServerPropertiesController.h"

#include "admin/dialog/AdminRequests.h"
#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "foundation/HostPort.h"
#include "foundation/Language.h"
#include "gui/MessageBoxRequest.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/modal/ModalWindows.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/ToggleFarlinkPayload.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <ctime>
#include <type_traits>

using namespace dialog_support;

namespace {
constexpr const char* kServerPropertiesLayout = "serverPropertiesDialog";
constexpr int kConnectedForTimerId = 1;
// One tick a second suits a field that counts whole seconds.
constexpr int kTickMs = 1000;
constexpr const char* kServiceRefusal = "Currently unavailable when running the client as a service";
} // namespace

// Plain pointers to windows that the dialog owns and destroys, so nothing here is deleted. They
// may be used only after findControls has returned true.
struct ServerPropertiesController::Controls {
    wxTextCtrl* name = nullptr;
    wxTextCtrl* version = nullptr;
    wxTextCtrl* state = nullptr;
    wxTextCtrl* address = nullptr;
    wxTextCtrl* connectedFor = nullptr;
    wxTextCtrl* connectionId = nullptr;
    wxTextCtrl* networkInterface = nullptr;
    wxTextCtrl* serialNumber = nullptr;
    wxTextCtrl* farlinkText = nullptr;
    wxStaticText* ignoredDevicesLabel = nullptr;
    wxHyperlinkCtrl* renameLink = nullptr;
    wxHyperlinkCtrl* latencyLink = nullptr;
    wxHyperlinkCtrl* manageIgnoresLink = nullptr;
    wxHyperlinkCtrl* farlinkLabelLink = nullptr;
    wxHyperlinkCtrl* farlinkLink = nullptr;
    wxHyperlinkCtrl* farlinkStatusLink = nullptr;
    wxButton* configure = nullptr;
    wxButton* close = nullptr;
};

// The unnamed int keeps this constructor apart from the public template, which takes the same
// three leading arguments for any item type.
ServerPropertiesController::ServerPropertiesController(Application* application, wxWindow* parent, const Server& item,
                                                       int)
    : server(item), controls(std::make_unique<Controls>())
{
    // The order matters: controls can be looked up only in a loaded dialog. If either step fails,
    // no timer is started and no event is bound.
    if (!loadDialog(dialog, parent, kServerPropertiesLayout) || !findControls())
        return;
    bindControls();
    threadEvents =
        EventBindings(this,
                      {
                          onEvent<EVT_ID_SERVER_CONFIG_CHANGED>(&ServerPropertiesController::handleServerConfigChanged),
                          onEvent<EVT_ID_CONNECTION_EVENT>(&ServerPropertiesController::handleConnectionEvent),
                          onEvent<EVT_ID_FARLINK_STATUS_REQUEST>(&ServerPropertiesController::handleFarlinkTimeout),
                      });
    // The dialog is the timer's owner, so ticks arrive as dialog events and reach the handler
    // bound in bindControls.
    connectedForTimer = std::make_unique<wxTimer>(&dialog, kConnectedForTimerId);
    connectedForTimer->Start(kTickMs, wxTIMER_CONTINUOUS);
    // Must be set before fillConnectionFields, which reads it to decide whether the latency link
    // is hidden.
    isServiceGui = application->serviceGuiMark;
    fillConnectionFields(application);
    fillServerFields(server.serverName);
    // Fitted after both fills, because texts and hidden controls change the room needed.
    dialog.Fit();
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

ServerPropertiesController::~ServerPropertiesController()
{
    // Null when the constructor returned early. The timer sends its ticks to the dialog, so it is
    // stopped and freed while the dialog still exists.
    if (connectedForTimer)
        connectedForTimer->Stop();
    connectedForTimer.reset();
    threadEvents.reset();
}

bool ServerPropertiesController::findControls()
{
    Controls& c = *controls;
    // The control class to look for is deduced from the slot itself, so changing a pointer's type
    // in Controls changes the lookup with it.
    const auto find = [this](auto*& slot, const char* name) {
        slot = findControl<std::remove_reference_t<decltype(*slot)>>(dialog, kServerPropertiesLayout, name);
        return slot != nullptr;
    };
    // The chain stops at the first control not found and leaves the later slots null, which is why
    // the constructor gives up on false.
    return find(c.name, "nameTextCtrl") && find(c.version, "versionTextCtrl") && find(c.state, "stateTextCtrl") &&
        find(c.address, "addressTextCtrl") && find(c.connectedFor, "connectedForTextCtrl") &&
        find(c.connectionId, "connectionIdTextCtrl") && find(c.networkInterface, "serverNetworkInterfaceTextCtrl") &&
        find(c.serialNumber, "serialNumberTextCtrl") && find(c.farlinkText, "farlinkTextCtrl") &&
        find(c.ignoredDevicesLabel, "ignoredDevicesLabel") && find(c.renameLink, "renameServerLink") &&
        find(c.latencyLink, "latencyLink") && find(c.manageIgnoresLink, "manageIgnoresLink") &&
        find(c.farlinkLabelLink, "farlinkLabelLink") && find(c.farlinkLink, "farlinkLink") &&
        find(c.farlinkStatusLink, "farlinkStatusLink") && find(c.configure, "configureButton") &&
        find(c.close, "closeButton");
}

void ServerPropertiesController::bindControls()
{
    using SPC = ServerPropertiesController;
    // Bound without an id, so handleTimer has to check which timer fired.
    dialog.Bind(wxEVT_TIMER, &SPC::handleTimer, this);
    dialog.Bind(wxEVT_BUTTON, &SPC::handleCloseButtonClick, this, controls->close->GetId());
    pressOnEscape(dialog, "closeButton");
    struct LinkRow {
        wxHyperlinkCtrl* link;
        void (SPC::*handler)(wxHyperlinkEvent&);
    };
    // Every link is handled here, so that no URL of the layout is ever opened.
    const LinkRow links[] = {
        {controls->renameLink, &SPC::handleRenameServerLinkClick},
        {controls->latencyLink, &SPC::handleLatencyLinkClick},
        {controls->manageIgnoresLink, &SPC::handleManageIgnoresLinkClick},
        {controls->farlinkLink, &SPC::handleInertLinkClick},
        {controls->farlinkStatusLink, &SPC::handleInertLinkClick},
        {controls->farlinkLabelLink, &SPC::handleInertLinkClick},
    };
    // The handlers are selected by control id, which lets one event type on the dialog serve all
    // six links.
    for (const LinkRow& row : links)
        dialog.Bind(wxEVT_HYPERLINK, row.handler, this, row.link->GetId());
}

wxString ServerPropertiesController::stateText(const Server& s)
{
    // The error mark is independent of the state: a failed attempt can read "Connecting (error)".
    // Any state that is neither connecting nor accepted by isConnected falls through to "Logged
    // in".
    const char* suffix = s.error ? " (error)" : "";
    if (s.state == ConnectionEvent::StateConnecting)
        return wxString::Format("Connecting%s", suffix);
    if (ConnectionEvent::isConnected(s.state))
        return wxString::Format("Connected%s", suffix);
    return wxString::Format("Logged in%s", suffix);
}

wxString ServerPropertiesController::versionText(const Server& s)
{
    // Without a connect time the version fields may still hold their initial zeros, so the field
    // stays empty instead of showing 0.0.0.
    if (s.connectedTime == 0)
        return wxString();
    return wxString::Format("%d.%d.%d", s.serverMajor, s.serverMinor, s.serverRevision);
}

wxString ServerPropertiesController::connectedForText(int64_t connectedTime, int64_t now)
{
    // Connected at 1000 and now 1065 gives "65 sec"; now 990 gives "0 sec"; a connect time of 0
    // gives an empty text.
    if (connectedTime <= 0)
        return wxString();
    // A connect time ahead of this clock (set on another machine, or the
    // clock stepped back) reads as just connected.
    const int64_t seconds = now > connectedTime ? now - connectedTime : 0;
    // The cast matches the argument to %lld, since int64_t is plain long on some platforms.
    return wxString::Format("%lld sec", static_cast<long long>(seconds));
}

wxString ServerPropertiesController::addressText(const Server& s, const wxString& peerAddress, const wxString& peerTls)
{
    // peerTls is used only for a secure connection, so a caller may pass it empty otherwise.
    const wxString tls = s.secure ? " (" + peerTls + ")" : wxString();
    // The ids are compared by content and start out equal, so the match counts only together with
    // the availability flag.
    if (s.farlinkAvailable && s.transportId == s.farlinkId)
        return "via Farlink" + tls;
    wxString text = hostPortText(s.host, static_cast<int32_t>(s.port));
    // A first digit marks the host as numeric, and it stands alone. A name such as server.local,
    // or an empty host, is followed by the peer address in brackets with the same port.
    if (s.host.empty() || !wxIsdigit(s.host[0]))
        text += " (" + hostPortText(peerAddress, static_cast<int32_t>(s.port)) + ")";
    return text + tls;
}

bool ServerPropertiesController::offersIgnoredDevices(const Server& s)
{
    // Compared as numbers, major first: 3.8 is refused, while 3.9, 3.10 and 4.0 are accepted.
    return s.serverMajor > 3 || (s.serverMajor == 3 && s.serverMinor >= 9);
}

void ServerPropertiesController::fillConnectionFields(Application* application)
{
    Controls& c = *controls;
    c.state->SetValue(stateText(server));
    // In any other state both links keep the visibility the layout gave them.
    if (server.state == ConnectionEvent::StateConnecting) {
        c.renameLink->Hide();
        c.latencyLink->Hide();
    } else if (ConnectionEvent::isConnected(server.state)) {
        c.renameLink->Show();
        c.latencyLink->Show();
    }
    c.version->SetValue(versionText(server));
    showConnectedFor();
    c.connectionId->SetValue(wxString::Format("%u", server.connectionId));
    // The TLS peer text is fetched only for a secure connection; addressText ignores it for the
    // rest.
    c.address->SetValue(
        addressText(server, application->getConnectionIpAsString(server.connectionId),
                    server.secure ? application->getSslPeerInfoString(server.connectionId) : wxString()));
    c.networkInterface->SetValue(server.interfaceName);
    // Hidden from view under the same test as the version, though events posted from here still
    // use the stored serial.
    c.serialNumber->SetValue(server.connectedTime != 0 ? server.serverSerial : wxString());
    // The configure handler exists only for servers that allow remote administration; for the
    // others the button is hidden and stays unbound.
    if (server.remoteAdmin)
        dialog.Bind(wxEVT_BUTTON, &ServerPropertiesController::handleConfigureButtonClick, this, c.configure->GetId());
    else
        c.configure->Hide();
    // Has to follow the state test above, which may show the latency link again.
    if (isServiceGui)
        c.latencyLink->Hide();
    if (!offersIgnoredDevices(server)) {
        // The minimum size is cleared as well as the pair hidden, so that neither control claims
        // room in the layout.
        c.ignoredDevicesLabel->SetMinSize(wxSize(0, 0));
        c.manageIgnoresLink->SetMinSize(wxSize(0, 0));
        c.ignoredDevicesLabel->Hide();
        c.manageIgnoresLink->Hide();
    }
}

void ServerPropertiesController::fillServerFields(const wxString& name)
{
    Controls& c = *controls;
    c.name->SetValue(name);
    // Kept in step with the field, because the rename prompt starts from it and compares the
    // answer with it.
    serverName = name;
    // The Farlink controls are hidden on every call, whatever the server's Farlink fields say.
    c.farlinkText->Hide();
    c.farlinkLabelLink->Hide();
    c.farlinkLink->Hide();
    c.farlinkStatusLink->Hide();
    // Runs for a name change too, so a rename while the dialog is open moves the focus to the
    // close button.
    c.close->SetFocus();
    // A new name may need a different width, so the layout is redone and the dialog fitted again.
    dialog.Layout();
    dialog.Refresh();
    dialog.Fit();
}

void ServerPropertiesController::showConnectedFor()
{
    // The clock is read afresh instead of counting ticks, so delayed or lost ticks cause no drift.
    controls->connectedFor->SetValue(connectedForText(server.connectedTime, static_cast<int64_t>(std::time(nullptr))));
}

// On the server's events: a prompt of the dialog's own may be open over it.
void ServerPropertiesController::endDialog()
{
    ModalWindows::endModal(dialog, wxID_OK);
}

void ServerPropertiesController::handleTimer(wxTimerEvent& event)
{
    if (event.GetId() == kConnectedForTimerId)
        showConnectedFor();
}

void ServerPropertiesController::handleCloseButtonClick(wxCommandEvent&)
{
    endDialog();
}

void ServerPropertiesController::handleConfigureButtonClick(wxCommandEvent&)
{
    // The refusal returns before endDialog, so the properties stay open behind the message.
    if (isServiceGui) {
        postMessageBox(kServiceRefusal, wxOK | wxICON_WARNING);
        return;
    }
    // The server's answer opens the password prompt only because of this request.
    AdminRequests::requested(server.connectionId);
    // Posted after the request is registered, so the answer cannot arrive before AdminRequests
    // knows of it.
    postEvent<EVT_ID_REQUEST_SERVER_ADMIN>(appObject(), server.connectionId);
    endDialog();
}

void ServerPropertiesController::handleRenameServerLinkClick(wxHyperlinkEvent&)
{
    const wxString name = promptForText(&dialog, translate("RENAME_SERVER_MSG"), serverName);
    // An unchanged name sends nothing. After a real change the field still shows the old name
    // until handleServerConfigChanged brings the new one.
    if (name == serverName)
        return;
    // The server is named by serial here, not by connection id as in the administration request.
    postEvent<EVT_ID_RENAME_SERVER_REQUEST>(appObject(), RenameServerPayload(server.serverSerial, name));
}

void ServerPropertiesController::handleLatencyLinkClick(wxHyperlinkEvent&)
{
    // The event has no payload, so it does not say from which server it was asked.
    postEvent<EVT_ID_SHOW_STATISTICS>(appObject());
    endDialog();
}

void ServerPropertiesController::handleManageIgnoresLinkClick(wxHyperlinkEvent&)
{
    AddressConnIdStringPayload payload;
    // The connection id alone identifies the server; the string is left unset.
    payload.connectionId = server.connectionId;
    postEvent<EVT_ID_SHOW_MANAGE_IGNORES>(appObject(), payload);
    endDialog();
}

// Empty on purpose: wxHyperlinkCtrl opens its URL only if the click goes unhandled, and a handler
// that does not call Skip counts as handling it.
void ServerPropertiesController::handleInertLinkClick(wxHyperlinkEvent&) { }

void ServerPropertiesController::handleServerConfigChanged(wxThreadEvent& event,
                                                           const ServerConfigChangedEvent& changed)
{
    // Skipped first, so that other windows get the event even when it concerns this connection.
    event.Skip();
    if (changed.connectionId == server.connectionId)
        fillServerFields(changed.serverName);
}

void ServerPropertiesController::handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection)
{
    event.Skip();
    // Both tests are needed: events of other connections arrive here too, and any state but closed
    // is ignored, leaving the state field as it was at opening.
    if (connection.connectionId == server.connectionId && connection.state == ConnectionEvent::StateClosed)
        endDialog();
}

void ServerPropertiesController::handleFarlinkTimeout()
{
    // Posts a switch-off for this server, named by its serial. The handler takes no arguments, so
    // nothing in the triggering event influences what is sent.
    ToggleFarlinkPayload payload;
    payload.serverSerial = server.serverSerial;
    payload.on = false;
    postEvent<EVT_ID_TOGGLE_FARLINK>(appObject(), payload);
}
