#include "gui/ServerNameCheck.h"

#include <wx/log.h>

namespace {
bool refused(const wxString& name)
{
    if (name.Contains("..") || name.find_first_of("/\\,=") != wxString::npos)
        return true;
    for (wxUniChar c : name)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            return true;
    return false;
}
} // namespace

bool serverNameUsableInKeys(const wxString& name)
{
    if (!refused(name))
        return true;
    wxLogWarning("The server name \"%s\" cannot be part of a configuration key; its settings are not read", name);
    return false;
}
