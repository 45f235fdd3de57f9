#pragma once
// Whether a name that a server supplies may become part of a configuration
// key or an entry of a stored list, by the engine's rule (isConfigKeyPart:
// "/", "\", ",", "=", ".." and control characters are refused; blanks and
// ":" are fine); a log line says which name was refused.

#include <wx/string.h>

bool serverNameUsableInKeys(const wxString& name);
