#pragma once
// A text from the network made safe for a terminal: the pipe's replies put
// a server's names, a device's names and its users on lines of their own,
// and a person or a script reading them takes one line for one entry. A
// control character (C0, DEL or C1) would move the cursor, ring the bell or
// start a line that looks like another entry; each is shown as "\xNN", its
// code in two hexadecimal digits. Every other character stays as it is.

#include <wx/string.h>

wxString printableText(const wxString& text);

// Whether a character is one of those: C0, DEL or C1.
bool isControlCharacter(wxUniChar c);
