#pragma once
// The one interface through which every part of the client reads and writes
// configuration and asks for a server connection's address and TLS details.
// LocalApplication keeps the configuration in an INI file; the service GUI's
// application forwards every operation over the pipe.

#include "contract/ConfigKeys.h"
#include "contract/Controller.h"

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

class DriverInstallation;
class DriverServerRoute;
class PipeQueries;

class Application : public wxObject {
public:
    Application() = default;
    ~Application() override = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The configuration's reads and writes, and a server connection's address
    // and TLS details.
#define APPLICATION_CALL(result, name, parameters) virtual result name parameters = 0;
#include "contract/ApplicationCalls.def"
    // Every entry of one group of the configuration ("AutoShare"), with its
    // full key path and its value, read at once. False when this
    // application cannot list a group: its keys are then read one by one.
    virtual bool configReadGroup(const wxString& group, std::vector<std::pair<wxString, wxString>>* entries)
    {
        (void)group;
        (void)entries;
        return false;
    }
    // The way from the driver link to the server connections, once the
    // engine has made them; none where no engine runs here.
    virtual DriverServerRoute* driverServerRoute()
    {
        return nullptr;
    }
    // What the pipe's commands ask of the engine; none where no engine runs
    // here.
    virtual PipeQueries* pipeQueries()
    {
        return nullptr;
    }
    // The one route for texts meant for the person who started the program
    // (the driver installer's steps among them). An application with no
    // console or file of its own for them logs them.
    virtual void responseOutputter(const wxString& text)
    {
        wxLogInfo("%s", text);
    }
    // One request to the service that this application drives over the pipe
    // (the service GUI); true with the reply when one came. No service here.
    virtual bool sendServiceRequest(const wxString& request, wxString& reply)
    {
        (void)request;
        (void)reply;
        return false;
    }

    // Asked before a change of what this application drives (its settings,
    // server list, names, the service itself): true when the person may
    // make it; false where it may not (the service GUI of a user who is not
    // one of the service's administrators), once the person has been told.
    virtual bool confirmAdministrator()
    {
        return true;
    }

    // Reads through the key table, so that a key and its default are named once.
    wxString read(const cfg::TextKey& key)
    {
        return configReadString(key.path, key.def);
    }
    bool read(const cfg::BoolKey& key)
    {
        return configReadBool(key.path, key.def);
    }
    long read(const cfg::IntKey& key)
    {
        return configReadLong(key.path, key.def);
    }
    int readInt(const cfg::IntKey& key)
    {
        return configReadInt(key.path, static_cast<int>(key.def));
    }

    bool qualifyByName = false;
    bool qualifyByInterface = false;
    bool debugMode = false;
    bool startWithAutoFind = true;
    bool startMinimized = false;
    bool serviceGuiMark = false;
    bool restartServiceAfterExit = false;
    bool relaunchAfterExit = false;
    bool deleteConfigOnExit = false;
    Controller* controller = nullptr;
    // Makes the main window's controller; given by the program, which links
    // the windows. None: this build has no windows to show.
    ControllerMaker windowedControllerMaker;
    bool installServiceAfterExit = false;
    bool uninstallServiceAfterExit = false;

    // Settled at start-up, before any connection or the driver link exists,
    // and read by them from their own threads.
    bool isService = false; // no person to ask (a key password, ...)
    bool preferIpv6 = false;
    bool useUsb3Driver = false; // from the platform layer
    // Switched on the main thread while the driver link's threads read it.
    std::atomic<bool> traceUsbMessages{false};
    // Installs or upgrades the drivers for the driver link; given by the
    // program, which links the installer. None: the link cannot install.
    DriverInstallation* driverInstallation = nullptr;
};
