#pragma once
// The engine shared by the tray application and the service: owns the
// configuration, the connection manager, the driver-link slot and the pipe
// server, and is the object on which every thread event is queued and bound.

#include "engine/AutomaticUse.h"
#include "engine/ClientHooks.h"
#include "engine/ConfigMutex.h"
#include "engine/ConnectionStateTable.h"
#include "engine/DevicePasswords.h"
#include "engine/DeviceUse.h"
#include "engine/DiscoverySwitches.h"
#include "contract/EventBindings.h"
#include "contract/Application.h"
#include "contract/PipeQueries.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/QualifiedAddressPayload.h"

#include <wx/event.h>
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class wxAppConsole;
class wxCmdLineParser;
class wxFileConfig;
class ProgramServices;
class ConnectionManager;
class WindowsIPCServer;
class CustomLog;
class UseRequestListener;
class AppExitRequestPayload;
class ClearAutoUsePayload;
class IgnoreDevicePayload;
class StringPayload;
class LocalApplication : public Application, public PipeQueries, public DeviceUse::Owner {
public:
    explicit LocalApplication(wxAppConsole* app);
    ~LocalApplication() override;

    // Application
#define APPLICATION_CALL(result, name, parameters) result name parameters override;
#include "contract/ApplicationCalls.def"
    bool configReadGroup(const wxString& group, std::vector<std::pair<wxString, wxString>>* entries) override;
    DriverServerRoute* driverServerRoute() override;
    PipeQueries* pipeQueries() override
    {
        return this;
    }

    // Opens the store by the location rules; cannot fail.
    void initializeAndLoadConfig();
    // Maintenance operations of the store, each under configMutex.
    bool configDeleteEntry(const wxString& key);
    bool configDeleteGroupAndFlush(const wxString& group);
    void configFlushAndDeleteAll();
    // Flushes and closes the store (end of the shutdown chain).
    void closeConfig();
    const wxString& configFilePath() const
    {
        return configPath;
    }

    // The thread events of the application's own handlers and of its parts,
    // which bind theirs themselves; main thread.
    void bindEventHandlers();
    void unbindEventHandlers();

    // The one route for texts meant for the person who started the program.
    void responseOutputter(const wxString& text) override;

    // Start-up: the toolkit's initialisation hook (given whether the
    // toolkit's own initialisation, which parses the command line, worked);
    // true runs the event loop.
    bool OnInitImpl(bool toolkitInitialised);
    bool start();
    // The -q language, else the stored one, else the locale's when it is
    // one of the program's languages, else the default.
    wxString chosenLanguage();
    void setUpLogging();
    CustomLog* openLogFile();
    void initAdminIfSet();
    bool startIPCServer();

    // Command line.
    void OnInitCmdLine(wxCmdLineParser& parser);
    // Whether this command line comes to the windowed start (not help, not
    // a wrong switch, no one-shot action, no control command, not the
    // service), asked before any application object exists so that the
    // one-shot paths never load the windows. Writes nothing.
    static bool commandLineOpensWindows(int argc, char** argv);
    bool OnCmdLineParsed(wxCmdLineParser& parser);
    bool OnCmdLineError(wxCmdLineParser& parser);

    // Shutdown chain: its two ends on the application object.
    void handleAppExitRequest(const AppExitRequestPayload& request);
    void handleShutdown();
    void shutdown();
    // The question of the exit request while devices are in use: yes or no
    // as the toolkit's message-box answer (wxYES, wxNO). Nobody is asked in
    // the service, nor where no display is there; the answer is then yes.
    virtual int askQuestion(const wxString& text, long style);
    // The end of the session (SIGHUP): the driver link is stopped, the
    // configuration flushed, and the process ends at once with code 0. A
    // termination signal (SIGTERM) starts the exit chain as "EXIT" does.
    void installEndSessionHandler();
    void handleEndSession();
    // The hang-up reaches this engine no more (its destructor).
    void forgetEndSessionHandler();

    // The object on which every thread event is queued and bound.
    wxAppConsole* eventTarget() const
    {
        return app;
    }

    // DeviceUse::Owner. The moments at which a configured client hook runs
    // for a device that the table knows (the hooks part); the table is held.
    // `hookBase` is one of the cfg::Hook... keys.
    void runClientHook(const char* hookBase, const DeviceEvent& device, const wxString& hubName) override;
    // The passwords part's find and commit.
    virtual wxString findPresavedPassword(uint32_t address, uint16_t connectionId);
    void commitPresavedPassword(uint32_t address, uint16_t connectionId, const ConnectionState* record) override;
    // The stored password of the device unless it was sent already since
    // its last use request.
    wxString storedPasswordToSend(uint32_t address, uint16_t connectionId) override;
    // An administrator, or the service on behalf of its GUI.
    bool mayStopOtherClientsDevices() const override;

    // Debug mode, text commands, tracing, ignoring and renaming devices, and
    // the request to install the service.
    void handleDebugMode();
    void handleDebugModeNotify();
    void handleTextCommand(const StringPayload& command);
    void handleSetTraceMessages(const wxString& setting);
    void handleIgnoreDevice(const IgnoreDevicePayload& device);
    void handleSetDeviceNickname(const AddressConnIdStringPayload& rename);
    void handleInstallServiceRequest();
    // Starts the program again with root's rights to install the service
    // with this run's configuration; does not wait for it.
    void relaunchElevatedInstallService();

    // The store's part of automatic use and of the hooks: every rule
    // cleared ("*"), a hook entry written or removed.
    void handleClearAutoUse(const ClearAutoUsePayload& clear);
    void handleRemoveDeviceHook(const AddressConnIdStringPayload& entry);
    void executeClientHook(const wxString& key, const wxString& commandLine);

    // PipeQueries. The server name's connection follows
    // ConnectionStateTable's rule (the host name, else the server name);
    // each takes the connection-state table.
    wxString serverInfoText(const wxString& name) override;
    wxString deviceInfoText(uint32_t address, uint16_t connectionId) override;
    wxString deviceListText() override;
    std::string clientStateXml() override;
    int32_t findConnectionIdByServerName(const wxString& name) override;
    void attachUseRequestListener(UseRequestListener* listener) override;
    void detachUseRequestListener(UseRequestListener* listener) override;

    // Every server connection and the devices its server announces, as the
    // connection and device events tell them. Taken before configMutex,
    // never after.
    ConnectionStateTable connectionStates;

    ConnectionManager* connectionManager = nullptr;
    bool adminMode = false;
    bool actionInstallServiceNoAutoFind = false;
    wxString logTarget;
    wxString configPath;
    // The configuration switch exactly as given (empty without one); the
    // relaunch after new settings passes it on.
    wxString configSwitch;
    wxString language;
    wxString redirectFile;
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
    // The single-instance check over the pipe; true when start-up goes on.
    bool singleInstanceCheck();
    void writeConsole(const wxString& text);
    void createController();

    // The redirect file is started afresh by the first output of the
    // process and appended to after that.
    bool redirectStarted = false;

public:
    // The engine's parts, each with its own state and work and the handlers
    // of its events, bound and unbound by bindEventHandlers and
    // unbindEventHandlers.
    DiscoverySwitches discovery{*this, app};
    ClientHooks hooks{*this, connectionStates, app};
    DevicePasswords passwords{*this, connectionStates, app};
    // Holds the driver link's slot: declared before the parts that post
    // delayed use requests through it.
    DeviceUse deviceUse{*this, *this, connectionStates, passwords, app};
    AutomaticUse autoUse{*this,
                         connectionStates,
                         app,
                         {deviceUse.kickedOffDevices, passwords.passwordNeededDevices, deviceUse.autoUseHolds},
                         [this](uint32_t address, uint16_t connectionId, std::chrono::seconds delay) {
                             return deviceUse.scheduleDelayedUse(address, connectionId, delay);
                         }};
};
