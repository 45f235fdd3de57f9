/*
 * Hooks into the toolkit's modal dialogs: returning wxID_NONE from Enter lets a dialog show, and
 * another id answers it without showing it. DialogDriver lets the first dialog show and queues the
 * steps for its modal loop, while MessageBoxAnswers answers message boxes directly. The click
 * helpers build the event a control would send and give it to that control's own handler, from
 * where a command event travels up to the dialog.
 */
#include "tests/support/gui/DialogDriver.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

namespace testing_support {

DialogDriver::DialogDriver(Steps steps) : steps(std::move(steps))
{
    Register();
}

DialogDriver::~DialogDriver()
{
    if (armed)
        Unregister();
}

int DialogDriver::Enter(wxDialog* dialog)
{
    if (!armed)
        return wxID_NONE;
    // Disarmed before the steps run, so a dialog they open is not driven in turn and the
    // destructor does not unregister a second time.
    armed = false;
    Unregister();
    // Queued now, delivered by the dialog's own modal loop.
    wxTheApp->CallAfter([this, dialog] {
        steps(*dialog);
        // Steps that ended the dialog themselves leave it no longer modal, and EndModal must not
        // be called on it again.
        if (dialog->IsModal()) {
            ADD_FAILURE() << "the dialog was still open after the test's steps";
            dialog->EndModal(wxID_CANCEL);
        }
        finished = true;
    });
    return wxID_NONE;
}

MessageBoxAnswers::MessageBoxAnswers(std::vector<int> ids) : ids(std::move(ids))
{
    Register();
}

MessageBoxAnswers::~MessageBoxAnswers()
{
    Unregister();
}

int MessageBoxAnswers::Enter(wxDialog* dialog)
{
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box)
        return wxID_NONE;
    const std::size_t index = texts.size();
    texts.push_back(box->GetMessage());
    // With ids {wxID_YES} the first box has index 0 and gets wxID_YES; the second has index 1,
    // past the end, and gets wxID_NO.
    return index < ids.size() ? ids[index] : wxID_NO;
}

namespace {
wxWindow* named(wxWindow& dialog, const char* name)
{
    wxWindow* control = dialog.FindWindow(XRCID(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

void sendFrom(wxWindow* control, wxEvent& event)
{
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}
} // namespace

void clickButton(wxWindow& dialog, const char* name)
{
    if (wxWindow* button = named(dialog, name))
        clickButtonId(dialog, button->GetId());
}

void clickButtonId(wxWindow& dialog, int id)
{
    wxWindow* button = dialog.FindWindow(id);
    // A failed ASSERT leaves only this function; the caller's remaining steps still run.
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    sendFrom(button, event);
}

void clickLink(wxWindow& dialog, const char* name)
{
    auto* link = dynamic_cast<wxHyperlinkCtrl*>(named(dialog, name));
    ASSERT_NE(link, nullptr) << name;
    wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
    sendFrom(link, event);
}

void clickCheckBox(wxWindow& dialog, const char* name)
{
    auto* box = dynamic_cast<wxCheckBox*>(named(dialog, name));
    ASSERT_NE(box, nullptr) << name;
    // SetValue sends no event, so the checkbox event is made by hand, carrying 1 for checked and 0
    // for unchecked.
    box->SetValue(!box->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(box->GetValue() ? 1 : 0);
    sendFrom(box, event);
}

void pressKey(wxWindow& dialog, int keyCode)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = keyCode;
    sendFrom(&dialog, event);
}

std::vector<wxString> listRows(wxWindow& dialog, const char* name)
{
    std::vector<wxString> rows;
    auto* list = dynamic_cast<wxListBox*>(named(dialog, name));
    for (unsigned i = 0; list && i < list->GetCount(); ++i)
        rows.push_back(list->GetString(i));
    return rows;
}

} // namespace testing_support
