#pragma once
// Asks for a device's password, and for servers of 4.1.9 and later for a
// user name too, with a box to remember it. The constructor runs the dialog
// to its end; the caller reads the result and destroys the object. It talks
// to no one: the caller sends and stores what it returns.

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

class SaveablePasswordDialog : public wxEvtHandler {
public:
    SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& serverVersion, bool askUserName);
    ~SaveablePasswordDialog() override;
    SaveablePasswordDialog(const SaveablePasswordDialog&) = delete;
    SaveablePasswordDialog& operator=(const SaveablePasswordDialog&) = delete;

    // The password, or the user name, a backslash and the password; empty
    // when the dialog did not end with OK.
    wxString getPassword() const { return password; }
    bool isSaveChecked() const { return saveChecked; }

private:
    void handleOkButtonClick(wxCommandEvent& event);
    void handleCancelButtonClick(wxCommandEvent& event);

    wxString password;
    bool saveChecked = false;
    wxDialog dialog;
};
