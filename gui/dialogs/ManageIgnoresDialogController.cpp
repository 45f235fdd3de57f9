/*
 * Lists the ignore rules of one connection in a modal dialog that opens empty: the constructor
 * binds the reply handler, posts the list request and blocks in ShowModal while the answer comes
 * in as an event. rulesOf splits the answer into display rows and raw entries. The list box and
 * the entries vector must stay equal in length and order, since the selected index is what finds
 * the text sent to lift a rule.
 */
#include "gui/dialogs/ManageIgnoresDialogController.h"

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/MessageBoxRequest.h"
#include "gui/dialogs/DialogSupport.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/tokenzr.h>

using namespace dialog_support;

namespace {
constexpr const char* kManageIgnoresLayout = "manageIgnoresDialog";

// A hexadecimal id, "0x" allowed before it; false for anything else.
bool readHexId(const wxString& text, unsigned long& value)
{
    wxString digits = text;
    if (digits.StartsWith("0x") || digits.StartsWith("0X"))
        digits = digits.Mid(2);
    // A bare "0x" leaves no digits and is refused like an empty text.
    if (digits.empty())
        return false;
    // ToULong alone would accept a sign, leading blanks or a second "0x", so each character is
    // checked first.
    for (wxUniChar c : digits)
        if (!wxIsxdigit(c))
            return false;
    // Where unsigned long has 64 bits, 0x1FFFFFFFF would convert; the limit holds ids to 32 bits
    // on every platform.
    return digits.ToULong(&value, 16) && value <= 0xFFFFFFFFul;
}

template <int Id>
void postForConnection(uint16_t connectionId, const wxString& text)
{
    AddressConnIdStringPayload payload;
    payload.connectionId = connectionId;
    payload.string = text;
    postEvent<Id>(appObject(), payload);
}
} // namespace

ManageIgnoresDialogController::ManageIgnoresDialogController(wxWindow* parent, uint16_t connectionId)
    : parent(parent), connectionId(connectionId)
{
    if (!loadDialog(dialog, parent, kManageIgnoresLayout))
        return;
    listBox = findControl<wxListBox>(dialog, kManageIgnoresLayout, "listBox");
    wxWindow* unignore = findControl<wxButton>(dialog, kManageIgnoresLayout, "delButton");
    if (!listBox || !unignore)
        return;
    using MI = ManageIgnoresDialogController;
    dialog.Bind(wxEVT_BUTTON, &MI::handleCloseButtonClick, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &MI::handleUnignoreButtonClick, this, unignore->GetId());
    listReply = EventBindings(this, {onEvent<EVT_ID_IGNORED_DEVICES_LIST>(&MI::handleIgnoreListReply)});
    // Set before the request leaves, because a reply that names no connection is refused while
    // this is false.
    awaitingReply = true;
    postForConnection<EVT_ID_LIST_IGNORED_DEVICES>(connectionId, wxString());
    listBox->SetMinSize(wxSize(350, 100));
    dialog.Fit();
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

ManageIgnoresDialogController::~ManageIgnoresDialogController()
{
    // Covers the ways out of the dialog that bypass the close button.
    listReply.reset();
}

std::vector<ManageIgnoresDialogController::Rule> ManageIgnoresDialogController::rulesOf(const wxString& list)
{
    std::vector<Rule> rules;
    for (const wxString& entry : splitList(list)) {
        // Empty fields are kept so that positions hold. "0x1234//A1" has an empty product and is
        // skipped; with empty fields dropped, the serial A1 would be read as the product.
        wxArrayString fields = wxStringTokenize(entry, "/", wxTOKEN_RET_EMPTY_ALL);
        unsigned long vendor = 0;
        unsigned long product = 0;
        if (fields.size() < 2 || !readHexId(fields[0], vendor) || !readHexId(fields[1], product))
            continue;
        const wxString serial = fields.size() > 2 ? fields[2] : wxString();
        // The row is normalised, the entry is not: "4f2/a1/S7" shows 0x04f2, 0x00a1 and S7, while
        // the entry stays exactly as the server wrote it.
        rules.push_back({wxString::Format("0x%04lx       0x%04lx       %s", vendor, product, serial), entry});
    }
    return rules;
}

bool ManageIgnoresDialogController::isOwnReply(int named)
{
    // The reply names its connection in the event's number when the engine
    // gives it; connection ids start at 1, so 0 names none.
    if (named != 0)
        return named == connectionId;
    // Reading the flag also clears it, so a second unnamed reply is refused. A reply that names
    // this connection returns earlier and leaves the flag alone.
    const bool own = awaitingReply;
    awaitingReply = false;
    return own;
}

void ManageIgnoresDialogController::handleIgnoreListReply(wxThreadEvent& event, const NumberedText& reply)
{
    // Passed on before the ownership test, so that other handlers of this event see it too.
    event.Skip();
    if (!isOwnReply(reply.number))
        return;
    listBox->Clear();
    entries.clear();
    for (const Rule& rule : rulesOf(reply.text)) {
        listBox->Append(rule.row);
        entries.push_back(rule.entry);
    }
}

void ManageIgnoresDialogController::handleUnignoreButtonClick(wxCommandEvent&)
{
    const int selected = listBox->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= entries.size()) {
        postMessageBox(translate("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG"), MessageBoxEvent::StyleError);
        return;
    }
    // Sent before the erase, which destroys the entry text; the row then goes without waiting for
    // an answer.
    postForConnection<EVT_ID_UNIGNORE_DEVICE>(connectionId, entries[static_cast<size_t>(selected)]);
    entries.erase(entries.begin() + selected);
    listBox->Delete(static_cast<unsigned>(selected));
}

void ManageIgnoresDialogController::handleCloseButtonClick(wxCommandEvent&)
{
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
    // From here on a late reply no longer reaches this dialog.
    listReply.reset();
}
