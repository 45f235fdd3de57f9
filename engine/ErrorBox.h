#pragma once
// An error message box for the front end, posted as the thread event `Id`
// (the main window's box, EVT_ID_MESSAGE_BOX, or the device list's,
// EVT_ID_LIST_MESSAGE_BOX).

#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/string.h>

class wxEvtHandler;

// The box of an error with that text.
MessageBoxEvent errorBox(const wxString& text);

template <int Id>
void postErrorBox(wxEvtHandler* target, const wxString& text)
{
    postEvent<Id>(target, errorBox(text));
}
