/*
 * Runs the manual server list as a modal dialog whose constructor does everything: it loads the
 * layout, binds the handlers, fills the rows and switches from the stored settings and returns
 * once the dialog has ended. Add, remove and the two checkboxes must pass mayChange before they
 * post an event. The list box is then edited directly, with no answer awaited. A row is either a
 * Farlink address or a host and port text, and that shape decides which event is sent for it.
 */
#include "gui/dialogs/HubListDialogController.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ThreadEvents.h"
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "foundation/Language.h"
#include "foundation/ServerListPosts.h"
#include "gui/dialogs/DialogSupport.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>

#include <vector>

using namespace dialog_support;

namespace {
constexpr const char* kLayout = "hubListDialog";
// The code wxWidgets reports for the Delete key (WXK_DELETE); Backspace has another code and
// removes nothing.
constexpr int kDeleteKey = 127;
} // namespace

HubListDialogController::HubListDialogController(wxWindow* parent, Application* application)
    : parent(parent), application(application)
{
    // On a failed load or a missing control the constructor returns before anything is bound or
    // shown, so no handler can run with a null control pointer.
    if (!loadDialog(dialog, parent, kLayout))
        return;
    listBox = findControl<wxListBox>(dialog, kLayout, "listBox");
    reverseCheckBox = findControl<wxCheckBox>(dialog, kLayout, "reverseCheckBox");
    sslReverseCheckBox = findControl<wxCheckBox>(dialog, kLayout, "sslReverseCheckBox");
    wxWindow* add = findControl<wxButton>(dialog, kLayout, "addButton");
    wxWindow* remove = findControl<wxButton>(dialog, kLayout, "delButton");
    if (!listBox || !reverseCheckBox || !sslReverseCheckBox || !add || !remove)
        return;
    using SH = HubListDialogController;
    dialog.Bind(wxEVT_CHECKBOX, &SH::handleReverseCheckBoxClick, this, reverseCheckBox->GetId());
    dialog.Bind(wxEVT_CHECKBOX, &SH::handleSslReverseCheckBoxClick, this, sslReverseCheckBox->GetId());
    dialog.Bind(wxEVT_BUTTON, &SH::handleCloseButtonClick, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &SH::handleAddButtonClick, this, add->GetId());
    dialog.Bind(wxEVT_BUTTON, &SH::handleRemoveButtonClick, this, remove->GetId());
    // The char hook reaches the dialog before the focused control sees the key, so Delete works
    // wherever the focus is.
    dialog.Bind(wxEVT_CHAR_HOOK, &SH::handleCharHook, this);
    for (const wxString& row : splitList(application->read(cfg::ManualHubs)))
        listBox->Append(row);
    // SetValue raises no checkbox event, so loading the stored switches posts nothing.
    reverseCheckBox->SetValue(application->read(cfg::ReverseLookup));
    sslReverseCheckBox->SetValue(application->read(cfg::SSLReverseLookup));
    listBox->SetMinSize(wxSize(320, 100));
    dialog.Fit();
    keepClientSize(dialog, dialog.GetClientSize());
    dialog.CentreOnParent(wxBOTH);
    dialog.ShowModal();
}

HubListDialogController::~HubListDialogController() = default;

void HubListDialogController::appendRowOnce(const wxString& row)
{
    // When an equal row is there, only the row is skipped: the callers post their event either
    // way.
    if (listBox->FindString(row, false) == wxNOT_FOUND)
        listBox->Append(row);
}

bool HubListDialogController::mayChange(wxCheckBox* flipped)
{
    if (application->confirmAdministrator())
        return true;
    // The box has already flipped when its event arrives, so negating its present value restores
    // the old one: a box just ticked reads true and is set back to false.
    if (flipped)
        flipped->SetValue(!flipped->GetValue());
    return false;
}

void HubListDialogController::handleAddButtonClick(wxCommandEvent&)
{
    if (!mayChange())
        return;
    // The proposal also marks "nothing entered": if the prompt gives back exactly this text, the
    // handler ends without a row or an event.
    const wxString proposed = wxString::Format("server.local:%u", static_cast<unsigned>(kDefaultServerPort));
    const wxString text = promptForText(&dialog, translate("GET_HUB_TO_ADD"), proposed);
    if (text == proposed)
        return;
    // Tested before the host and port reading, so that a Farlink address is kept whole and goes
    // out under its own event.
    if (isFarlinkAddress(text)) {
        appendRowOnce(text);
        postFarlinkEvent(EVT_ID_FARLINK_HUB_ADD, text);
        return;
    }
    HostPort server;
    if (!readTypedHostPort(text, kDefaultServerPort, server)) {
        postMessageBox(translate("GET_HUB_TO_ADD"), MessageBoxEvent::StyleError);
        return;
    }
    // Row and event are both built from the parsed values, not from the typed text, so they name
    // the same server.
    appendRowOnce(hostPortText(server.host, server.port));
    postHostPortEvent(EVT_ID_MANUAL_HUB_ADD, server.host, server.port);
}

void HubListDialogController::removeSelectedHubs()
{
    wxArrayInt selected;
    // Checked before mayChange, so that nobody is asked for administrator rights when there is
    // nothing to remove.
    if (listBox->GetSelections(selected) == 0) {
        postMessageBox(translate("PLEASE_SELECT_BEFORE_DELETE"), MessageBoxEvent::StyleError);
        return;
    }
    if (!mayChange())
        return;
    // The texts are copied first because each deletion shifts the later rows. With A, B, C listed
    // and indexes 0 and 1 selected, deleting 0 moves B to 0, and the old index 1 would then hit C.
    std::vector<wxString> rows;
    for (int index : selected)
        rows.push_back(listBox->GetString(static_cast<unsigned>(index)));
    for (const wxString& row : rows) {
        if (isFarlinkAddress(row)) {
            postFarlinkEvent(EVT_ID_FARLINK_HUB_REMOVE, row);
        } else {
            // A row that is no server entry goes as it stands, so that a
            // connection of that name still closes.
            HostPort server{row, 0};
            readStoredHostPort(row, server);
            postHostPortEvent(EVT_ID_MANUAL_HUB_REMOVE, server.host, server.port);
        }
        // Looked up again by text for the same reason; the first match in any case is the one
        // deleted.
        const int index = listBox->FindString(row, false);
        if (index != wxNOT_FOUND)
            listBox->Delete(static_cast<unsigned>(index));
    }
}

void HubListDialogController::handleRemoveButtonClick(wxCommandEvent&)
{
    removeSelectedHubs();
}

void HubListDialogController::handleCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == kDeleteKey) {
        removeSelectedHubs();
        return;
    }
    // Other keys must be passed on, or typing and keyboard navigation in the dialog would stop.
    event.Skip();
}

void HubListDialogController::handleReverseCheckBoxClick(wxCommandEvent&)
{
    if (!mayChange(reverseCheckBox))
        return;
    // The event carries no state, only the fact that the switch was flipped.
    postThreadEvent(appObject(), EVT_ID_SET_REVERSE_LOOKUP);
}

void HubListDialogController::handleSslReverseCheckBoxClick(wxCommandEvent&)
{
    if (!mayChange(sslReverseCheckBox))
        return;
    postThreadEvent(appObject(), EVT_ID_SET_SSL_REVERSE_LOOKUP);
}

void HubListDialogController::handleCloseButtonClick(wxCommandEvent&)
{
    dialog.EndModal(wxID_OK);
}
