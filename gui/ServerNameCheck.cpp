#include "gui/ServerNameCheck.h"

#include "foundation/ConfigKeyPart.h"

#include <wx/log.h>

// The engine's one rule, with a log line for the person; a server that has
// not told its name yet has nothing to refuse.
bool serverNameUsableInKeys(const wxString& name)
{
    if (name.empty() || isConfigKeyPart(name))
        return true;
    wxLogWarning("The server name \"%s\" cannot be part of a configuration key; its settings are not read", name);
    return false;
}
