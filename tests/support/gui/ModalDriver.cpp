/*
 * Lets a test act on a dialog whose ShowModal call blocks the test itself. The action is queued on
 * the event loop before the dialog opens, and the dialog's nested loop then runs it. Clicks and
 * choices are imitated by sending the control's handlers the matching command event.
 */
#include "tests/support/gui/ModalDriver.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

namespace testing_support {

namespace {
wxDialog* shownModalDialog()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal() && dialog->IsShown())
            return dialog;
    }
    return nullptr;
}

// Requeues itself until a dialog is found; each queued lambda holds its own copy of the action,
// which so outlives this call.
void tryAction(std::function<void(wxDialog&)> action)
{
    if (wxDialog* dialog = shownModalDialog()) {
        action(*dialog);
        return;
    }
    // Not shown yet: look again on the next pass of the event loop.
    wxTheApp->CallAfter([action] { tryAction(action); });
}
} // namespace

void whenModalShown(std::function<void(wxDialog&)> action)
{
    wxTheApp->CallAfter([action] { tryAction(action); });
}

void clickButton(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

bool chooseString(wxChoice* choice, const wxString& text)
{
    const int index = choice->FindString(text, true);
    if (index == wxNOT_FOUND)
        return false;
    // SetSelection sends no event, so handlers learn of the choice only from the one built here.
    choice->SetSelection(index);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    chosen.SetInt(index);
    chosen.SetString(text);
    choice->GetEventHandler()->ProcessEvent(chosen);
    return true;
}

} // namespace testing_support
