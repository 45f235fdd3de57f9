/*
 * Edits the list of manual hubs and two reverse-lookup switches in a modal dialog that runs inside
 * the constructor. The rows and switches are read from the configuration, but the handlers do not
 * write it: they post an event for each change and keep the list box in step themselves. Every
 * change first passes mayChange, which asks for administrator confirmation. Since changes are
 * posted as they are made, closing has nothing to save.
 */
#include "gui/dialogs/SpecifyHubsDialogController.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ThreadEvents.h"
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "foundation/Language.h"
#include "foundation/ServerListPosts.h"
#include "gui/MessageBoxRequest.h"
#include "gui/dialogs/DialogSupport.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>

#include <vector>

using namespace dialog_support;

namespace {
constexpr const char* kSpecifyHubsLayout = "specifyHubsDialog";
constexpr int kDeleteKey = 127;
} // namespace

SpecifyHubsDialogController::SpecifyHubsDialogController(wxWindow* parent, Application* application)
    : parent(parent), application(application)
{
    if (!loadDialog(dialog, parent, kSpecifyHubsLayout))
        return;
    listBox = findControl<wxListBox>(dialog, kSpecifyHubsLayout, "listBox");
    reverseCheckBox = findControl<wxCheckBox>(dialog, kSpecifyHubsLayout, "reverseCheckBox");
    sslReverseCheckBox = findControl<wxCheckBox>(dialog, kSpecifyHubsLayout, "sslReverseCheckBox");
    wxWindow* add = findControl<wxButton>(dialog, kSpecifyHubsLayout, "addButton");
    wxWindow* remove = findControl<wxButton>(dialog, kSpecifyHubsLayout, "delButton");
    // The bindings below take ids from these pointers, so all five must exist first.
    if (!listBox || !reverseCheckBox || !sslReverseCheckBox || !add || !remove)
        return;
    using SH = SpecifyHubsDialogController;
    dialog.Bind(wxEVT_CHECKBOX, &SH::handleReverseCheckBoxClick, this, reverseCheckBox->GetId());
    dialog.Bind(wxEVT_CHECKBOX, &SH::handleSslReverseCheckBoxClick, this, sslReverseCheckBox->GetId());
    dialog.Bind(wxEVT_BUTTON, &SH::handleCloseButtonClick, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &SH::handleAddButtonClick, this, add->GetId());
    dialog.Bind(wxEVT_BUTTON, &SH::handleRemoveButtonClick, this, remove->GetId());
    dialog.Bind(wxEVT_CHAR_HOOK, &SH::handleCharHook, this);
    // Rows go in as stored, without the duplicate test of appendRowOnce.
    for (const wxString& row : splitList(application->read(cfg::ManualHubs)))
        listBox->Append(row);
    // SetValue sends no check box event, so setting the initial state does not run the handlers
    // bound above.
    reverseCheckBox->SetValue(application->read(cfg::ReverseLookup));
    sslReverseCheckBox->SetValue(application->read(cfg::SSLReverseLookup));
    // The minimum is set before Fit, which sizes the dialog around it.
    listBox->SetMinSize(wxSize(320, 100));
    dialog.Fit();
    keepClientSize(dialog, dialog.GetClientSize());
    dialog.CentreOnParent(wxBOTH);
    dialog.ShowModal();
}

SpecifyHubsDialogController::~SpecifyHubsDialogController() = default;

// The search ignores case, so "HUB:80" is not added beside "hub:80". This guards the list only;
// handleAddButtonClick posts its event either way.
void SpecifyHubsDialogController::appendRowOnce(const wxString& row)
{
    if (listBox->FindString(row, false) == wxNOT_FOUND)
        listBox->Append(row);
}

// A check box has already flipped by the time its handler runs, so a refusal flips it back.
// Callers without a check box pass none.
bool SpecifyHubsDialogController::mayChange(wxCheckBox* flipped)
{
    if (application->confirmAdministrator())
        return true;
    if (flipped)
        flipped->SetValue(!flipped->GetValue());
    return false;
}

void SpecifyHubsDialogController::handleAddButtonClick(wxCommandEvent&)
{
    if (!mayChange())
        return;
    const wxString proposed = wxString::Format("server.local:%u", static_cast<unsigned>(kDefaultServerPort));
    const wxString text = promptForText(&dialog, translate("GET_HUB_TO_ADD"), proposed);
    // Text left as proposed is only the example, so it adds nothing.
    if (text == proposed)
        return;
    // Tested before the host and port parsing, because such an address has its own event and is
    // listed as typed.
    if (isFarlinkAddress(text)) {
        appendRowOnce(text);
        postFarlinkEvent<EVT_ID_FARLINK_HUB_ADD>(text);
        return;
    }
    HostPort server;
    if (!readTypedHostPort(text, kDefaultServerPort, server)) {
        postMessageBox(translate("GET_HUB_TO_ADD"), MessageBoxEvent::StyleError);
        return;
    }
    // The row is built from the parsed server, so the list shows what was understood rather than
    // the raw input.
    appendRowOnce(typedHostPortText(server));
    postHostPortEvent<EVT_ID_MANUAL_HUB_ADD>(typedHost(server), server.port);
}

// Shared by the button and the Delete key. The selection is checked before the rights, so nobody
// is asked to confirm removing nothing.
void SpecifyHubsDialogController::removeSelectedHubs()
{
    wxArrayInt selected;
    if (listBox->GetSelections(selected) == 0) {
        postMessageBox(translate("PLEASE_SELECT_BEFORE_DELETE"), MessageBoxEvent::StyleError);
        return;
    }
    if (!mayChange())
        return;
    // The texts are copied first because each deletion shifts the indexes after it: with rows 0
    // and 1 selected, deleting 0 moves the other to 0.
    std::vector<wxString> rows;
    for (int index : selected)
        rows.push_back(listBox->GetString(static_cast<unsigned>(index)));
    for (const wxString& row : rows) {
        if (isFarlinkAddress(row)) {
            postFarlinkEvent<EVT_ID_FARLINK_HUB_REMOVE>(row);
        } else {
            // A row that is no server entry goes as it stands, so that a
            // connection of that name still closes.
            HostPort server{row, 0};
            readStoredHostPort(row, server);
            postHostPortEvent<EVT_ID_MANUAL_HUB_REMOVE>(typedHost(server), server.port);
        }
        // The position is looked up afresh for the same reason.
        const int index = listBox->FindString(row, false);
        if (index != wxNOT_FOUND)
            listBox->Delete(static_cast<unsigned>(index));
    }
}

void SpecifyHubsDialogController::handleRemoveButtonClick(wxCommandEvent&)
{
    removeSelectedHubs();
}

// The hook sees keys before the focused control does. Skip passes on all but Delete; without it,
// typing and keyboard navigation in the dialog would stop.
void SpecifyHubsDialogController::handleCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == kDeleteKey) {
        removeSelectedHubs();
        return;
    }
    event.Skip();
}

// The event carries no value, only the request; the same holds for the SSL switch.
void SpecifyHubsDialogController::handleReverseCheckBoxClick(wxCommandEvent&)
{
    if (!mayChange(reverseCheckBox))
        return;
    postEvent<EVT_ID_SET_REVERSE_LOOKUP>(appObject());
}

void SpecifyHubsDialogController::handleSslReverseCheckBoxClick(wxCommandEvent&)
{
    if (!mayChange(sslReverseCheckBox))
        return;
    postEvent<EVT_ID_SET_SSL_REVERSE_LOOKUP>(appObject());
}

void SpecifyHubsDialogController::handleCloseButtonClick(wxCommandEvent&)
{
    dialog.EndModal(wxID_OK);
}
