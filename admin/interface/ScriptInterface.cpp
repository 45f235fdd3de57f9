#include "admin/interface/ScriptInterface.h"

#include "admin/interface/AdminChannel.h"
#include "script/Engine.h"

#include <wx/string.h>
#include <wx/window.h>

struct ScriptInterface::Parts {
    wxWindow& dialog;
    wxString serverName;
    AdminChannel& channel;
};

ScriptInterface::ScriptInterface(wxWindow& dialog, const wxString& serverName, AdminChannel& channel)
    : parts_(new Parts{dialog, serverName, channel})
{
}

ScriptInterface::~ScriptInterface() = default;

void ScriptInterface::registerOn(script::Engine& engine)
{
    (void)engine;
}
