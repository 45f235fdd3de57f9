#pragma once
// Whether a name that a server supplies may become part of a configuration
// key or an entry of a stored list: "/", "\", ",", "=", ".." and control
// characters are refused (a log line says which name was refused); blanks
// and ":" are fine.
// For the lead: the engine's shared check takes this one's place at merge.

#include <wx/string.h>

bool serverNameUsableInKeys(const wxString& name);
