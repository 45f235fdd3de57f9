#pragma once
// Texts that other machines supply (a server's name, serial or interface)
// become parts of configuration key paths: "/AutoShare/<server>.<ids>",
// the hook keys, the stored device passwords. A part may hold anything that
// keeps the key's meaning and the stored lists' fields: spaces, ":", dots
// between other characters and letters of any script are fine.

#include <wx/string.h>

// Whether the text may stand as one part of a configuration key path. It
// is refused when it is empty or ".", holds "..", or holds a character that
// would start another path level ("/", "\"), end a list item (","), split an
// entry from its value ("=") or a control character.
bool isConfigKeyPart(const wxString& text);
