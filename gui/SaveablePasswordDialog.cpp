/*
 * Loads the password dialog from its layout, runs it modally and keeps the answer for the getters.
 * The button handlers only end the modal loop; the controls are read after it, and only for OK.
 * The server's version decides the form of the result.
 */
#include "gui/SaveablePasswordDialog.h"

#include "foundation/UserName.h"
#include "foundation/VersionCompare.h"
#include "gui/dialogs/DialogSupport.h"

#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {
// The first server version that takes a user name with the password.
constexpr const char* kUserNameVersion = "4.1.9";
} // namespace

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& serverVersion,
                                               bool askUserName)
{
    wxXmlResource::Get()->LoadDialog(&dialog, parent, "saveablePasswordDialog");
    auto* userName = XRCCTRL(dialog, "usernameTextCtrl", wxTextCtrl);
    auto* userLabel = XRCCTRL(dialog, "usernameLabel", wxStaticText);
    auto* secret = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl);
    auto* save = XRCCTRL(dialog, "saveCheckBox", wxCheckBox);
    userName->SetValue(currentUserName());
    // True for 4.1.8, which gets the password alone, and false for 4.1.9, which gets user name,
    // backslash and password. The askUserName flag affects only whether the row is visible.
    const bool olderServer = compareVersions(serverVersion, kUserNameVersion);
    const bool showUserName = askUserName && !olderServer;
    userName->Show(showUserName);
    userLabel->Show(showUserName);
    secret->SetFocus();
    dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButtonClick, this, XRCID("okButton"));
    dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButtonClick, this, XRCID("cancelButton"));
    dialog_support::pressOnEscape(dialog, "cancelButton");
    dialog.SetTitle(title);
    // Comes after the row is shown or hidden and the title is set, so that the size suits what is
    // visible.
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK) {
        // A hidden user-name row still gives its preset name to newer servers.
        password = olderServer ? secret->GetValue() : userName->GetValue() + "\\" + secret->GetValue();
        saveChecked = save->GetValue();
    }
    // The arguments must equal those of Bind, or wxWidgets finds no handler to remove.
    dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButtonClick, this, XRCID("okButton"));
    dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButtonClick, this, XRCID("cancelButton"));
}

SaveablePasswordDialog::~SaveablePasswordDialog() = default;

void SaveablePasswordDialog::handleOkButtonClick(wxCommandEvent&)
{
    dialog.EndModal(wxID_OK);
}

void SaveablePasswordDialog::handleCancelButtonClick(wxCommandEvent&)
{
    dialog.EndModal(wxID_CANCEL);
}
