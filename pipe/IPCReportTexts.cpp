// The two long texts of the pipe, built anew for each request: the help with
// its toggles described as they would act now, and the device list with the
// switches' states and the running mode.

#include "engine/LocalApplication.h"
#include "contract/ThreadEvents.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "pipe/IPCCommandHandlers.h"
#include "pipe/IPCServer.h"

#include <wx/app.h>

namespace {

// A toggle's description names what it would do now.
enum class Toggle { None, AutoUseAll, AutoFind, Reverse, SslReverse };

struct HelpEntry {
    const char* description;
    const char* syntax;
    Toggle toggle = Toggle::None;
    bool quoted = true;
};

const HelpEntry kHelp[] = {
    {"List devices", "LIST"},
    {"Get the detailed full client state as an XML Document", "GET CLIENT STATE", Toggle::None, false},
    {"Use a device", "USE,<address>[,password]"},
    {"Stop using a device", "STOP USING,<address>"},
    {"Stop using all devices on all clients", "STOP USING ALL"},
    {"Stop using all devices just for this client", "STOP USING ALL LOCAL"},
    {"Device Information", "DEVICE INFO,<address>"},
    {"Server Information", "SERVER INFO,<server name>"},
    {"Set device nickname", "DEVICE RENAME,<address>,<nickname>"},
    {"Rename server", "SERVER RENAME,<hubaddress:port>,<new name>"},
    {"Turn auto-use all devices %s", "AUTO USE ALL", Toggle::AutoUseAll},
    {"Turn Auto-use all devices on this hub on/off", "AUTO USE HUB,<server name>"},
    {"Turn Auto-use any device on this port on/off", "AUTO USE PORT,<address>"},
    {"Turn Auto-use this device on any port on/off", "AUTO USE DEVICE,<address>"},
    {"Turn Auto-use this device on this port on/off", "AUTO USE DEVICE PORT,<address>"},
    {"Clear all auto-use settings", "AUTO USE CLEAR ALL"},
    {"Specify server to connect to", "MANUAL HUB ADD,<address>[:port] | <Farlink address>"},
    {"Remove a manually specified hub", "MANUAL HUB REMOVE,<address>[:port] | <Farlink address>"},
    {"Remove all manually specified hubs", "MANUAL HUB REMOVE ALL"},
    {"Add a reverse client to the server", "ADD REVERSE,<server serial>,<client address[:port]>"},
    {"Remove a reverse client from the server", "REMOVE REVERSE,<server serial>,<client address[:port]>"},
    {"List all reverse clients", "LIST REVERSE,<server serial>"},
    {"List manually specified hubs", "MANUAL HUB LIST"},
    {"Clear client log", "CLEAR LOG"},
    {"Set a custom device event", "CUSTOM EVENT,<address>,<event>"},
    {"Turn auto-find %s", "AUTOFIND", Toggle::AutoFind},
    {"Turn reverse lookup %s", "REVERSE", Toggle::Reverse},
    {"Turn reverse SSL lookup %s", "SSLREVERSE", Toggle::SslReverse},
    {"Shutdown the client", "EXIT"},
    {"Help", "HELP"},
};

bool settingOn(Application& application, Toggle toggle)
{
    switch (toggle) {
    case Toggle::AutoUseAll:
        return application.configReadBool(cfg::AutoShareAll, false);
    case Toggle::AutoFind:
        return application.configReadBool(cfg::AutoFind, application.startWithAutoFind);
    case Toggle::Reverse:
        return application.read(cfg::ReverseLookup);
    case Toggle::SslReverse:
        return application.read(cfg::SSLReverseLookup);
    case Toggle::None:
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
    return app && app->argc > 0 ? wxString(app->argv[0]) : wxString();
}

} // namespace

namespace ipc {

wxString help(IPCCommandContext& c)
{
    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     kProductDisplayName, kProductVersion);
    for (const HelpEntry& entry : kHelp) {
        wxString description(entry.description);
        if (entry.toggle != Toggle::None)
            description = wxString::Format(entry.description, settingOn(c.application, entry.toggle) ? "off" : "on");
        wxString syntax = entry.quoted ? wxString::Format("\"%s\"", entry.syntax) : wxString(entry.syntax);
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
    if (c.engine)
        text << c.engine->deviceListText();
    text << wxString::Format("\nAuto-Find currently %s\n", onOff(settingOn(c.application, Toggle::AutoFind)))
         << wxString::Format("Auto-Use All currently %s\n", onOff(settingOn(c.application, Toggle::AutoUseAll)))
         << wxString::Format("Reverse Lookup currently %s\n", onOff(settingOn(c.application, Toggle::Reverse)))
         << wxString::Format("Reverse SSL Lookup currently %s\n", onOff(settingOn(c.application, Toggle::SslReverse)))
         << wxString::Format("%s %s running as a service", kProductDisplayName,
                             c.server.isRunningAsService() ? "is" : "not");
    return text;
}

} // namespace ipc
