#pragma once
// What the engine asks of the program's layers above it: the command pipe
// (its server and its client) and the service unit. Those sit above the
// application in the library graph, so whoever creates the application
// object gives it this, as it gives it the driver installer.

#include <wx/string.h>

class ProgramServices {
public:
    virtual ~ProgramServices() = default;

    // One request to the running instance; true when a reply was read,
    // otherwise the error text says why.
    virtual bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error) = 0;
    // Creates and starts the application's pipe server; false, with no
    // server kept, when it did not start.
    virtual bool startIPCServer() = 0;
    // Stops and deletes the pipe server, when there is one.
    virtual void stopIPCServer() = 0;
    // Where the pipe server listens, for the start-up log.
    virtual wxString ipcServerPath() const = 0;
    // The service shape's report that the service has stopped.
    virtual void reportServiceStopped() = 0;

    // The one-shot actions of the service unit and the driver installer.
    // Each writes its own texts through the application's response output.
    // The driver actions answer the process's exit status (0 or 1).
    virtual int installDrivers() = 0;
    virtual int extractDrivers() = 0;
    virtual int uninstallDrivers() = 0;
    // True when the service was created; `existed` tells a service that was
    // there already (also true, nothing printed) from a new one.
    virtual bool installService(bool* existed) = 0;
    virtual bool removeService() = 0;
    virtual bool startService() = 0;
    virtual bool stopService() = 0;
};
