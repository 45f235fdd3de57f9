#pragma once
// The program's layers above the engine as the application object reaches
// them: the command pipe (server and client), the service unit and the
// driver actions of the command line; it also
// gives the application its driver installer.

#include "engine/ProgramServices.h"
#include "drivers/DriverInstaller.h"

class LocalApplication;

class ServiceUnitServices : public ProgramServices {
public:
    explicit ServiceUnitServices(LocalApplication& app);

    bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error) override;
    bool startIPCServer() override;
    void stopIPCServer() override;
    wxString ipcServerPath() const override;
    void reportServiceStopped() override;
    int installDrivers() override;
    int extractDrivers() override;
    int uninstallDrivers() override;
    bool installService(bool* existed) override;
    bool removeService() override;
    bool startService() override;
    bool stopService() override;

private:
    LocalApplication& app;
    DriverInstaller installer;
};

// Gives a new application object its services (owned by it from then on).
void attachProgramServices(LocalApplication& app);
