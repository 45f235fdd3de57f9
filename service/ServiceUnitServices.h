#pragma once
// The program's layers above the engine as the application object reaches
// them: the command pipe (server and client) and the service unit; it also
// gives the application its driver installer.

#include "app/ProgramServices.h"
#include "service/DriverInstaller.h"

class LocalApplication;

class ServiceUnitServices : public ProgramServices {
public:
    explicit ServiceUnitServices(LocalApplication& app);

    bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error) override;
    bool startIPCServer() override;
    void stopIPCServer() override;
    wxString ipcServerPath() const override;
    void reportServiceStopped() override;

private:
    LocalApplication& app;
    DriverInstaller installer;
};

// Gives a new application object its services (owned by it from then on).
void attachProgramServices(LocalApplication& app);
