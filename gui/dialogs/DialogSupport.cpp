#include "gui/dialogs/DialogSupport.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/LeadingInteger.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/tokenzr.h>

namespace dialog_support {

const char* const kCaption = kProductDisplayName;

bool loadDialog(wxDialog& dialog, wxWindow* parent, const char* layoutName)
{
    if (wxXmlResource::Get()->LoadDialog(&dialog, parent, layoutName))
        return true;
    wxLogError("The window layouts hold no dialog \"%s\"; it is not shown", layoutName);
    return false;
}

void reportMissingControl(const char* layoutName, const char* controlName)
{
    wxLogError("The dialog \"%s\" has no control \"%s\"; it is not shown", layoutName, controlName);
}

wxString promptForText(wxWindow* parent, const wxString& message, const wxString& initial)
{
    wxTextEntryDialog prompt(parent, message, kCaption, initial, wxOK | wxCANCEL);
    prompt.ShowModal();
    return prompt.GetValue();
}

void postMessageBox(const wxString& text, int32_t style)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = style;
    postThreadEventPayload(appObject(), EVT_ID_MESSAGE_BOX, box);
}

std::vector<wxString> splitList(const wxString& text)
{
    std::vector<wxString> pieces;
    wxStringTokenizer tokens(text, ",", wxTOKEN_RET_EMPTY);
    while (tokens.HasMoreTokens())
        pieces.push_back(tokens.GetNextToken());
    return pieces;
}

int32_t leadingNumber(const wxString& text)
{
    return readLeadingInteger(text).value;
}

} // namespace dialog_support
