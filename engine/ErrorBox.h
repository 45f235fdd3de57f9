#pragma once
// An error message box for the front end, posted as the thread event `id`
// (the main window's or the device list's box).

#include <wx/string.h>

class wxEvtHandler;

void postErrorBox(wxEvtHandler* target, int id, const wxString& text);
