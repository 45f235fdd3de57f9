#pragma once
// Texts between the client and an administration script: the script's
// strings are bytes in the system's multi-byte code page.

#include <wx/string.h>

#include <string>

std::string toAnsi(const wxString& text);
wxString fromAnsi(const std::string& bytes);
