#pragma once
// Drives a dialog while it really runs modally: the action runs on the main
// thread, from inside the dialog's own modal loop, once a modal dialog is
// shown. The action ends the dialog itself (a simulated button click, or
// EndModal), as a person would.

#include <wx/string.h>

#include <functional>

class wxButton;
class wxChoice;
class wxDialog;
class wxWindow;

namespace testing_support {

void whenModalShown(std::function<void(wxDialog&)> action);
// A click on the button, delivered as the toolkit delivers one.
void clickButton(wxWindow* button);
// Selects the item with this text and tells the handlers, as a person's
// choice would; false when the list has no such item.
bool chooseString(wxChoice* choice, const wxString& text);

} // namespace testing_support
