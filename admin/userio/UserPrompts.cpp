/*
 * Puts a script's questions to the user and hands back the answers. Error and information boxes
 * are posted as events and return nothing, while the question, the text prompt, the pickers and
 * the menu hold the script until the user is done. A picked path is recorded in the shared
 * ChosenFiles before the script receives it, so a later file call can find it. The text prompt and
 * the pickers report to answered(), whose count carries over from run to run unless startRun()
 * clears it.
 */
#include "admin/userio/UserPrompts.h"

#include "admin/controls/ScriptText.h"
#include "admin/userio/ChosenFiles.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"
#include "script/ScriptError.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include <memory>

using script_text::fromCodePage;
using script_text::fromUtf8;
using script_text::toCodePage;

namespace {

void postBox(const std::string& text, int32_t style)
{
    MessageBoxEvent box;
    box.text = fromCodePage(text);
    box.style = style;
    postEvent<EVT_ID_MESSAGE_BOX>(appObject(), box);
}

} // namespace

UserPrompts::UserPrompts(wxWindow& dialog, const wxString& serverName, ChosenFiles& chosen)
    : dialog(dialog), serverName(serverName), chosen(chosen)
{ }

wxString UserPrompts::caption() const
{
    return wxString::Format("%s - server \"%s\"", kProductDisplayName, serverName);
}

wxString UserPrompts::pickerTitle(const char* title) const
{
    return wxString::Format("%s - server \"%s\"", title, serverName);
}

void UserPrompts::errorMsgBox(const std::string& text)
{
    postBox(text, MessageBoxEvent::StyleError);
}

void UserPrompts::infoMsgBox(const std::string& text)
{
    postBox(text, MessageBoxEvent::StyleInformation);
}

bool UserPrompts::yesNoMsgBox(const std::string& question)
{
    wxMessageDialog box(nullptr, fromCodePage(question), caption(), wxYES_NO | wxICON_QUESTION);
    // Every result but Yes is false. It does not pass through answered(), so saying No again and
    // again does not end the script.
    return box.ShowModal() == wxID_YES;
}

std::string UserPrompts::getTextInput(const std::string& message, const std::string& initial)
{
    const wxString initialText = fromUtf8(initial);
    wxTextEntryDialog prompt(&dialog, fromUtf8(message), caption(), initialText, wxOK | wxCANCEL | wxCENTRE);
    // The field's text counts only when the prompt ended with OK.
    const bool accepted = prompt.ShowModal() == wxID_OK;
    // Throws on the third cancel in a row, and the script then gets no text at all, not even the
    // initial one.
    answered(accepted);
    return toCodePage(accepted ? prompt.GetValue() : initialText);
}

std::string UserPrompts::selectFileForSave(const std::string& defaultFile, const std::string& wildcard)
{
    std::string path = pickFile(pickerTitle("Save File"), fromCodePage(defaultFile), fromCodePage(wildcard),
                                wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // Recorded for writing only: to read the same file back, the script needs a pick through
    // selectFileForOpen as well.
    if (!path.empty())
        chosen.remember(ChosenFiles::Use::Write, fromCodePage(path));
    return path;
}

std::string UserPrompts::selectFileForOpen(const std::string& wildcard)
{
    std::string path =
        pickFile(pickerTitle("Select File"), wxString(), fromCodePage(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (!path.empty())
        chosen.remember(ChosenFiles::Use::Read, fromCodePage(path));
    return path;
}

std::string UserPrompts::pickFile(const wxString& title, const wxString& defaultFile, const wxString& wildcard,
                                  long style)
{
    // The pickers belong to the window that opened the administration dialog.
    wxWindow* parent = dialog.GetParent() ? dialog.GetParent() : &dialog;
    wxFileDialog picker(parent, title, wxString(), defaultFile, wildcard, style, wxDefaultPosition, wxDefaultSize,
                        "filedlg");
    const bool picked = picker.ShowModal() != wxID_CANCEL;
    // Comes before the return, so a third cancel in a row leaves by exception and the calling
    // picker method records nothing.
    answered(picked);
    return picked ? toCodePage(picker.GetPath()) : std::string();
}

void UserPrompts::answered(bool answered)
{
    // Cancel, cancel, OK, cancel counts 1, 2, 0, 1 and the script goes on; three cancels in a row
    // reach 3 and throw. Text prompts and pickers share this one count.
    unanswered = answered ? 0 : unanswered + 1;
    if (unanswered >= kMaxUnanswered)
        throw script::ScriptError::fatal("The user closed the server's prompts " + std::to_string(kMaxUnanswered) +
                                         " times in a row: the script is ended");
}

std::string UserPrompts::showPopupMenu(const std::string& menuName)
{
    // LoadMenu hands ownership to the caller, and the menu has to live until the popup call below
    // returns.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(fromUtf8(menuName)));
    if (!menu)
        return std::string();
    // A menu dismissed without a choice gives wxID_NONE and does not count as an unanswered
    // prompt.
    const int id = dialog.GetPopupMenuSelectionFromUser(*menu);
    if (id == wxID_NONE)
        return std::string();
    return toCodePage(wxXmlResource::FindXRCIDById(id));
}
