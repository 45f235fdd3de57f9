#pragma once
// The manual server list ("/Settings/ManualHubs") and the two reverse
// connection switches, shown modally. The dialog changes nothing itself:
// each add, remove and switch goes to the engine as a thread event, and the
// rows follow what was sent.

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class Application;
class wxCheckBox;
class wxKeyEvent;
class wxListBox;

class HubListDialogController : public wxObject {
public:
    static constexpr int32_t kDefaultServerPort = 17625;

    HubListDialogController(wxWindow* parent, Application* application);
    ~HubListDialogController() override;
    HubListDialogController(const HubListDialogController&) = delete;
    HubListDialogController& operator=(const HubListDialogController&) = delete;

private:
    void handleReverseCheckBoxClick(wxCommandEvent& event);
    void handleSslReverseCheckBoxClick(wxCommandEvent& event);
    void handleCloseButtonClick(wxCommandEvent& event);
    void handleAddButtonClick(wxCommandEvent& event);
    void handleRemoveButtonClick(wxCommandEvent& event);
    void handleCharHook(wxKeyEvent& event);
    void removeSelectedHubs();
    // Appends the row unless one equal to it (any case) is there.
    void appendRowOnce(const wxString& row);
    // Whether the person may change the list; a checkbox that may not be
    // changed is put back.
    bool mayChange(wxCheckBox* flipped = nullptr);

    wxDialog dialog;
    wxWindow* parent;
    Application* application;
    wxListBox* listBox = nullptr;
    wxCheckBox* reverseCheckBox = nullptr;
    wxCheckBox* sslReverseCheckBox = nullptr;
};
