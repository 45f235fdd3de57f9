#pragma once
// What the dialog controllers share: loading a dialog from its layout object
// and finding its controls (a layout that lacks either is logged and the
// dialog is not run), the text prompt, the message-box request, and the
// two ways the list texts of servers and users are taken apart.

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/xrc/xmlres.h>

#include <cstdint>
#include <vector>

namespace dialog_support {

// The caption of the program's own prompts and questions.
extern const char* const kCaption;

// Loads the layout object into the dialog; false, with a log record, when
// the layouts hold no such object.
bool loadDialog(wxDialog& dialog, wxWindow* parent, const char* layoutName);

// Logs that a control the dialog needs is missing from its layout.
void reportMissingControl(const char* layoutName, const char* controlName);

// The control of that name and class, or nullptr with a log record.
template <class Control>
Control* findControl(wxWindow& dialog, const char* layoutName, const char* controlName)
{
    auto* control = dynamic_cast<Control*>(dialog.FindWindow(XRCID(controlName)));
    if (!control)
        reportMissingControl(layoutName, controlName);
    return control;
}

// Gives the dialog's client area this size, now and again when the dialog
// is first shown. Before its first show the toolkit turns a client size into
// a window size with the decoration it last saw, which a window manager
// draws otherwise for other kinds of window (a resizable one has a taller
// frame) and which it knows at all only after a window has been shown; once
// the real frame is known the toolkit keeps the window size, so the client
// area would come out short by the difference and cut off its bottom row.
void keepClientSize(wxDialog& dialog, const wxSize& clientSize);
// The same with the size that the layout object gives: its sizer would
// otherwise shrink the dialog to its smallest at the first show.
void keepLayoutSize(wxDialog& dialog, const char* layoutName);

// Escape and the close box press this button, as they would press a button
// of the standard Cancel id: the layout's button has a name of its own, so
// the toolkit would find no button for Escape, which would do nothing.
void pressOnEscape(wxDialog& dialog, const char* buttonName);

// Asks for a text; the value is taken whichever button ended the prompt.
wxString promptForText(wxWindow* parent, const wxString& message, const wxString& initial);

// The pieces between commas as the toolkit's tokenizer gives them in its
// return-empty mode: empty pieces inside the text are kept, a trailing comma
// adds none, and an empty text gives none.
std::vector<wxString> splitList(const wxString& text);

// The decimal number at the start of a text (white space and a sign
// allowed), 0 without digits, held to the 32-bit range.
int32_t leadingNumber(const wxString& text);

} // namespace dialog_support
