#pragma once
// Texts between the client and an administration script, which sees them as
// 8-bit strings in "the system's code page". One rule here, whatever the
// locale the client runs under: a text goes to the script as UTF-8, and bytes
// from the script (or the server's layout) are read as UTF-8 when they are
// valid UTF-8 and as ISO-8859-1 (Latin-1) otherwise, so that no byte string
// reads as an empty text.

#include <wx/string.h>

#include <string>

std::string toAnsi(const wxString& text);
wxString fromAnsi(const std::string& bytes);
wxString fromAnsi(const char* bytes, size_t size);
