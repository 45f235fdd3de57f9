#pragma once
// Tells the person something: a message box requested from whoever shows
// them, by the one event every window posts for it.

#include <wx/string.h>

#include <cstdint>

void postMessageBox(const wxString& text, int32_t style);
