#pragma once
// The reverse clients of one server (the client addresses the server itself
// connects out to), shown modally: the list is asked of the server when the
// dialog opens, rows are added and removed here and each change is sent to
// the server at once. Only the server's own answers fill the list.

#include "contract/EventBindings.h"

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

class wxListBox;

class ReverseClientsDialogController : public wxObject {
public:
    // The client ports the two kinds of server connect out to by default.
    static constexpr int32_t kPlainClientPort = 17627;
    static constexpr int32_t kTlsClientPort = 17624;
    // The text the add prompt starts with; left as it is, nothing is added.
    static constexpr const char* kPromptPlaceholder = "client_ip";

    ReverseClientsDialogController(wxWindow* parent, bool secure, const wxString& serverSerial);
    ~ReverseClientsDialogController() override;
    ReverseClientsDialogController(const ReverseClientsDialogController&) = delete;
    ReverseClientsDialogController& operator=(const ReverseClientsDialogController&) = delete;

    // The rows of a list text of the server.
    static std::vector<wxString> rowsOf(const wxString& list);

private:
    void handleCloseButtonClick(wxCommandEvent& event);
    void handleAddButtonClick(wxCommandEvent& event);
    void handleRemoveButtonClick(wxCommandEvent& event);
    void handleReverseClientsListReply(wxThreadEvent& event, const ListReverseClientsAckPayload& reply);
    void showModal();

    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    const wxString serverSerial;
    const bool secure;
    EventBindings listReply;
};
