#pragma once
// The ignore rules that one server holds (vendor id, product id, optional
// serial number), shown modally; one rule at a time is lifted. The list is
// asked of the server when the dialog opens and only the answer meant for
// this connection fills it.

#include "contract/EventBindings.h"

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

class wxListBox;

class ManageIgnoresDialogController : public wxObject {
public:
    // One rule of the server's list text: the row the dialog shows and the
    // entry text that lifts the rule.
    struct Rule {
        wxString row;
        wxString entry;
    };

    ManageIgnoresDialogController(wxWindow* parent, uint16_t connectionId);
    ~ManageIgnoresDialogController() override;
    ManageIgnoresDialogController(const ManageIgnoresDialogController&) = delete;
    ManageIgnoresDialogController& operator=(const ManageIgnoresDialogController&) = delete;

    // The rules of a list text; malformed entries are left out.
    static std::vector<Rule> rulesOf(const wxString& list);

private:
    void handleCloseButtonClick(wxCommandEvent& event);
    void handleUnignoreButtonClick(wxCommandEvent& event);
    void handleIgnoreListReply(wxThreadEvent& event, const NumberedText& reply);
    // Whether a list reply naming this connection number (0: none) is this
    // dialog's.
    bool isOwnReply(int named);

    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    const uint16_t connectionId;
    // The raw entry of each row, in row order.
    std::vector<wxString> entries;
    // A reply that names no connection is taken only as the answer to the
    // request this dialog sent.
    bool awaitingReply = false;
    EventBindings listReply;
};
