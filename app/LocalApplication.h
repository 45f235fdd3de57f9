#pragma once
// The engine shared by the tray application and the service: owns the
// configuration, the connection manager, the driver-link slot and the pipe
// server, and is the object on which every thread event is queued and bound.

#include "app/ConfigMutex.h"
#include "app/ConnectionStateTable.h"
#include "app/events/EventBindings.h"
#include "app/interface/Application.h"
#include "core/session/DriverSlot.h"

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>

class wxAppConsole;
class wxCmdLineParser;
class wxFileConfig;
class ProgramServices;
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

    // Thread events 14 and 15: they keep connectionStates, and both pass
    // the event on to every other handler of the id.
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);

    // The one route for texts meant for the person who started the program.
    void responseOutputter(const wxString& text);

    // Start-up: the toolkit's initialisation hook (given whether the
    // toolkit's own initialisation, which parses the command line, worked);
    // true runs the event loop.
    bool OnInitImpl(bool toolkitInitialised);
    bool start();
    void setUpLogging();
    void initAdminIfSet();
    bool startIPCServer();

    // Command line.
    void OnInitCmdLine(wxCmdLineParser& parser);
    bool OnCmdLineParsed(wxCmdLineParser& parser);
    bool OnCmdLineError(wxCmdLineParser& parser);

    // The toolkit's assertion handler for the whole process.
    static void assertHandler(const wxString& file, int line, const wxString& function, const wxString& condition,
                              const wxString& message);

    // Shutdown chain: its two ends on the application object.
    void handleAppExitRequest(wxThreadEvent& event);
    void handleShutdown(wxThreadEvent& event);
    void shutdown();

    // The object on which every thread event is queued and bound.
    wxAppConsole* eventTarget() const { return app; }

    // The id of the first connection whose server's host name is exactly
    // the name; -1 when there is none. Takes the connection-state table.
    int32_t findConnectionIdByServerName(const wxString& name);

    // Every server connection and the devices its server announces, as the
    // connection and device events tell them. Taken before configMutex,
    // never after.
    ConnectionStateTable connectionStates;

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
    // The pipe and the service unit; given by whoever creates the object.
    std::unique_ptr<ProgramServices> programServices;

protected:
    wxAppConsole* app;
    std::unique_ptr<wxFileConfig> config;
    // A leaf: nothing else is locked while it is held.
    ConfigMutex configMutex;

private:
    bool flushLocked();
    void openStore(const wxString& appName, const wxString& localFile, const wxString& globalFile, long style);

    EventBindings handlers;

    // The one-shot actions of the command line in their fixed order; true
    // when an action's switch was given (it has run, and start-up ends).
    bool runOneShotAction();
    void runControlCommand();
    void reportNotAvailable(const char* action);
    // The single-instance check over the pipe; true when start-up goes on.
    bool singleInstanceCheck();
    void writeConsole(const wxString& text);
    void createController();

    // The redirect file is started afresh by the first output of the
    // process and appended to after that.
    bool redirectStarted = false;
};
