/*
 * Forwards the application's service, driver and pipe requests to the functions and classes that
 * do the work, so the application needs only the interface. The pipe server is shared state:
 * app.ipcServer points to it while it exists, and startIPCServer and stopIPCServer create and
 * delete it.
 */
#include "service/ServiceUnitServices.h"

#include "engine/LocalApplication.h"
#include "contract/StartupState.h"
#include "platform/ServiceRegistry.h"
#include "pipe/WindowsIPCClient.h"
#include "pipe/WindowsIPCServer.h"
#include "drivers/DriverRemoval.h"
#include "service/WindowsService.h"
#include "service/WindowsServiceManagement.h"

ServiceUnitServices::ServiceUnitServices(LocalApplication& app) : app(app), installer(app)
{
    // The installer is a member, so this pointer is good only while this object lives.
    app.driverInstallation = &installer;
}

bool ServiceUnitServices::sendIPCRequest(const wxString& request, wxString& reply, wxString& error)
{
    return WindowsIPCClient::sendIPCRequest(request, reply, error, startupState.ipcPipeName);
}

bool ServiceUnitServices::startIPCServer()
{
    auto* server = new WindowsIPCServer(&app, app.isService, startupState.ipcPipeName);
    app.ipcServer = server;
    if (server->start())
        return true;
    // A failed start leaves no server behind: the pointer set above is cleared, so a later stop
    // does nothing.
    server->stop();
    delete server;
    app.ipcServer = nullptr;
    return false;
}

void ServiceUnitServices::stopIPCServer()
{
    if (!app.ipcServer)
        return;
    app.ipcServer->stop();
    delete app.ipcServer;
    app.ipcServer = nullptr;
}

wxString ServiceUnitServices::ipcServerPath() const
{
    return app.ipcServer ? app.ipcServer->listenPath() : wxString();
}

void ServiceUnitServices::reportServiceStopped()
{
    setServiceState(platform::ServiceStopped, 0, 0);
}

int ServiceUnitServices::installDrivers()
{
    return ::installDrivers(app);
}

int ServiceUnitServices::extractDrivers()
{
    return ::extractDrivers(app);
}

int ServiceUnitServices::uninstallDrivers()
{
    return ::uninstallDrivers(app);
}

bool ServiceUnitServices::installService(bool* existed)
{
    // Existed counts as success: it gives true with *existed set, while a failure gives false with
    // *existed cleared.
    ServiceInstall outcome = ::installService(app);
    *existed = outcome == ServiceInstall::Existed;
    return outcome != ServiceInstall::Failed;
}

bool ServiceUnitServices::removeService()
{
    return ::removeService(app);
}

bool ServiceUnitServices::startService()
{
    return ::startService(app);
}

bool ServiceUnitServices::stopService()
{
    return ::stopService(app);
}

void attachProgramServices(LocalApplication& app)
{
    app.programServices = std::make_unique<ServiceUnitServices>(app);
}
