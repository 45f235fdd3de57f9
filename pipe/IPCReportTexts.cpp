// The two long texts of the pipe, built anew for each request: the help with
// its toggles described as they would act now, and the device list with the
// switches' states and the running mode.

#include "contract/PipeQueries.h"
#include "contract/ThreadEvents.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "pipe/IPCCommandHandlers.h"

#include <wx/app.h>

namespace {

// Reads the switch's state from the application on every call, so a reply shows the setting as it
// is when the request runs. `None` has no setting behind it and counts as off.
bool settingOn(Application& application, HelpToggle toggle)
{
    switch (toggle) {
    case HelpToggle::AutoUseAll:
        return application.configReadBool(cfg::AutoShareAll, false);
    case HelpToggle::AutoFind:
        // With no stored value the default is the application's own start setting, not plain off
        // as for Auto-Use All.
        return application.configReadBool(cfg::AutoFind, application.startWithAutoFind);
    case HelpToggle::Reverse:
        return application.read(cfg::ReverseLookup);
    case HelpToggle::SslReverse:
        return application.read(cfg::SSLReverseLookup);
    case HelpToggle::None:
        break;
    }
    return false;
}

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// The program's own path as it was started, for the examples.
wxString programPath()
{
    wxAppConsole* app = appObject();
    // Without an application object or arguments the path is empty, and the help's examples then
    // show no program name.
    return app && app->argc > 0 ? wxString(app->argv[0]) : wxString();
}

} // namespace

namespace ipc {

wxString help(IPCCommandContext& c)
{
    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     kProductDisplayName, kProductVersion);
    for (const IPCCommand& command : ipcCommandTable()) {
        const IPCCommandHelp& entry = command.help;
        if (!entry.description)
            continue;
        wxString description(entry.description);
        // Here the description is a format string and must hold exactly one %s. It receives the
        // state the command would switch to, so a setting that is on prints "off". Rows without a
        // toggle skip the formatting, and a percent sign in them prints as it stands.
        if (entry.toggle != HelpToggle::None)
            description = wxString::Format(entry.description, settingOn(c.application, entry.toggle) ? "off" : "on");
        // Nothing is put between the two parts, so a row's arguments must bring their own leading
        // comma: "USE" with ",<address>" shows as "USE,<address>".
        wxString syntax = wxString(command.keyword) + entry.arguments;
        if (entry.quoted)
            syntax = "\"" + syntax + "\"";
        text << description << ":\n    " << syntax << "\n";
    }
    wxString program = programPath();
    text << wxString::Format("\nE.g: To get a list of devices, %s -t \"LIST\"", program)
         << wxString::Format("\nE.g: Use a device, %s -t \"USE,MYHUB.114\"", program);
    return text;
}

wxString list(IPCCommandContext& c)
{
    wxString text = wxString::Format("%s IPC, below are the available devices:\n", kProductDisplayName);
    text << "(Value in brackets = address, * = Auto-Use)\n\n";
    // Without an engine the reply still carries the heading, the switches and the running mode;
    // just the devices are left out.
    if (c.engine)
        text << c.engine->deviceListText();
    // These lines give the present state, the opposite word to the one the help prints for the
    // same switch.
    text << wxString::Format("\nAuto-Find currently %s\n", onOff(settingOn(c.application, HelpToggle::AutoFind)))
         << wxString::Format("Auto-Use All currently %s\n", onOff(settingOn(c.application, HelpToggle::AutoUseAll)))
         << wxString::Format("Reverse Lookup currently %s\n", onOff(settingOn(c.application, HelpToggle::Reverse)))
         << wxString::Format("Reverse SSL Lookup currently %s\n",
                             onOff(settingOn(c.application, HelpToggle::SslReverse)))
         << wxString::Format("%s %s running as a service", kProductDisplayName,
                             c.server.isRunningAsService() ? "is" : "not");
    return text;
}

} // namespace ipc
