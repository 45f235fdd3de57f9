/*
 * Searches the dialog's window tree depth first for a text that a script supplies. Names are tried
 * over the whole tree before labels, so a deeply nested window of the right name wins over an
 * earlier one that only shows the text.
 */
#include "admin/controls/ControlLookup.h"

#include "admin/controls/ScriptText.h"

#include <wx/window.h>

namespace {

using Matches = bool (*)(const wxWindow&, const wxString&);

bool hasName(const wxWindow& window, const wxString& text)
{
    return window.GetName() == text;
}

bool hasLabel(const wxWindow& window, const wxString& text)
{
    return window.GetLabel() == text;
}

wxWindow* firstIn(wxWindow& window, const wxString& text, Matches matches)
{
    if (matches(window, text))
        return &window;
    for (wxWindow* child : window.GetChildren()) {
        if (wxWindow* found = firstIn(*child, text, matches))
            return found;
    }
    return nullptr;
}

} // namespace

wxWindow* ControlLookup::find(const std::string& name) const
{
    const wxString text = script_text::fromUtf8(name);
    // An empty text would match the first window without a label; bytes that are not valid UTF-8
    // also end here.
    if (text.empty())
        return nullptr;
    for (Matches matches : {&hasName, &hasLabel}) {
        if (wxWindow* found = firstIn(dialog, text, matches))
            return found;
    }
    return nullptr;
}
