/*
 * Helpers that dialog code calls around wxWidgets: loading a layout, logging what it lacks,
 * holding a size, wiring Escape and taking text apart. keepLayoutSize reads the size from the
 * layout's XML and passes it to keepClientSize, which applies it at once and again at the first
 * show. The functions share no state beyond the dialog passed in.
 */
#include "gui/dialogs/DialogSupport.h"

#include "contract/ProductIdentity.h"
#include "foundation/LeadingInteger.h"

#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>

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

void keepClientSize(wxDialog& dialog, const wxSize& clientSize)
{
    dialog.SetClientSize(clientSize);
    dialog.Bind(wxEVT_SHOW, [&dialog, clientSize, pending = true](wxShowEvent& event) mutable {
        // Skip lets other handlers of the show event run as well.
        event.Skip();
        // The flag lives in the handler's own copy, hence the mutable lambda; after the first
        // show, hiding and showing the dialog again leaves its size alone.
        if (!pending || !event.IsShown())
            return;
        pending = false;
        dialog.SetClientSize(clientSize);
    });
}

namespace {
// The "size" of a layout object, in pixels; wxDefaultSize when it has none
// (or one in dialog units).
wxSize layoutObjectSize(const char* layoutName)
{
    const wxXmlNode* object = wxXmlResource::Get()->GetResourceNode(layoutName);
    for (const wxXmlNode* child = object ? object->GetChildren() : nullptr; child; child = child->GetNext()) {
        if (child->GetName() != "size")
            continue;
        const wxString text = child->GetNodeContent();
        long width = 0;
        long height = 0;
        // "400,300" gives 400 by 300; in "200,100d" the trailing d makes ToLong fail, so the size
        // counts as absent.
        if (text.BeforeFirst(',').ToLong(&width) && text.AfterFirst(',').ToLong(&height) && width > 0 && height > 0)
            return wxSize(static_cast<int>(width), static_cast<int>(height));
    }
    return wxDefaultSize;
}
} // namespace

void keepLayoutSize(wxDialog& dialog, const char* layoutName)
{
    const wxSize size = layoutObjectSize(layoutName);
    // Without a usable size in the layout the dialog is left as it is.
    if (size != wxDefaultSize)
        keepClientSize(dialog, size);
}

void pressOnEscape(wxDialog& dialog, const char* buttonName)
{
    // XRCID gives the same number that the layout loader gave the button of that name.
    dialog.SetEscapeId(XRCID(buttonName));
}

wxString promptForText(wxWindow* parent, const wxString& message, const wxString& initial)
{
    wxTextEntryDialog prompt(parent, message, kCaption, initial, wxOK | wxCANCEL);
    prompt.ShowModal();
    return prompt.GetValue();
}

std::vector<wxString> splitList(const wxString& text)
{
    std::vector<wxString> pieces;
    // "a,,b," gives "a", an empty piece and "b".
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
