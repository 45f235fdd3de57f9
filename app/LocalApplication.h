#pragma once
// The engine shared by the tray application and the service: owns the
// configuration, the connection manager, the driver-link slot and the pipe
// server, and is the object on which every thread event is queued and bound.

#include "app/interface/Application.h"
#include "core/session/DriverSlot.h"

#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <mutex>

class wxAppConsole;
class wxFileConfig;
class ConnectionManager;
class WindowsIPCServer;
class CustomLog;

class LocalApplication : public Application {
public:
    explicit LocalApplication(wxAppConsole* app);
    ~LocalApplication() override;

    // Application
    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, int value, bool flush) override;
    bool configReadString(const wxString& key, wxString* value) override;
    bool configReadString(const wxString& key, wxString* value, const wxString& def) override;
    wxString configReadString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long* value, long def) override;
    long configReadLong(const wxString& key, long def) override;
    int configReadInt(const wxString& key, int def) override;
    bool configReadBool(const wxString& key, bool def) override;
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;
    DriverServerRoute* driverServerRoute() override;

    // Opens the store by the location rules; cannot fail.
    void initializeAndLoadConfig();
    // Maintenance operations of the store, each under configMutex.
    bool configDeleteEntry(const wxString& key);
    bool configDeleteGroupAndFlush(const wxString& group);
    void configFlushAndDeleteAll();
    // Flushes and closes the store (end of the shutdown chain).
    void closeConfig();
    const wxString& configFilePath() const { return configPath; }

    // Thread events of the application's own handlers.
    void bindEventHandlers();
    void unbindEventHandlers();

    // The one route for texts meant for the person who started the program.
    void responseOutputter(const wxString& text);

    // The object on which every thread event is queued and bound.
    wxAppConsole* eventTarget() const { return app; }

    ConnectionManager* connectionManager = nullptr;
    bool adminMode = false;
    bool actionInstallServiceNoAutoFind = false;
    wxString logTarget;
    wxString configPath;
    wxString language;
    wxString redirectFile;
    DriverSlot clientDriver{nullptr};
    WindowsIPCServer* ipcServer = nullptr;
    CustomLog* activeLog = nullptr;
    wxString controlCommand;
    wxString debugSessionStamp;
    bool actionInstallService = false;
    bool actionUninstallService = false;
    bool actionRestartService = false;
    bool actionInstallDrivers = false;
    bool actionUninstallDrivers = false;
    bool actionExtractDrivers = false;

protected:
    wxAppConsole* app;
    std::unique_ptr<wxFileConfig> config;
    // Guards the connection-state table; taken before configMutex, never after.
    std::recursive_mutex connectionStatesMutex;
    // A leaf: nothing else is locked while it is held.
    std::mutex configMutex;

private:
    bool flushLocked();
};
