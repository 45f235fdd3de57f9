// The application's two ends of the shutdown chain: the exit request starts
// it (driver link 35 when there is one, else connections 32; the connection
// manager carries it on through 33 to 34), and the teardown ends it.

#include "app/LocalApplication.h"

#include "app/interface/Controller.h"
#include "app/ProgramServices.h"
#include "app/events/ThreadEvents.h"
#include "core/session/ConnectionManager.h"

#include <wx/app.h>

void LocalApplication::handleAppExitRequest(wxThreadEvent&)
{
    // The question to a person while devices are in use (the request's
    // ask-first flag) arrives with the main window; the service and the
    // pipe never ask.
    postThreadEvent(app, clientDriver.use() ? EVT_ID_DRIVER_SHUTDOWN : EVT_ID_STOP_ALL_CONNECTIONS);
}

void LocalApplication::handleShutdown(wxThreadEvent&)
{
    shutdown();
}

void LocalApplication::shutdown()
{
    unbindEventHandlers();
    // The pipe goes first: its commands reach the objects deleted below.
    if (programServices)
        programServices->stopIPCServer();
    if (controller) {
        controller->shutdown();
        delete controller;
        controller = nullptr;
    }
    // No retry or power cycle may reach the objects deleted here.
    stopDelayedWork();
    // Emptying the slot waits for every thread still inside the link.
    DriverLinkPort* link = clientDriver.use().get();
    clientDriver.store(nullptr);
    delete link;
    delete connectionManager;
    connectionManager = nullptr;
    if (deleteConfigOnExit)
        configFlushAndDeleteAll();
    closeConfig();
    if (installServiceAfterExit)
        relaunchElevatedInstallService();
    if (isService && programServices)
        programServices->reportServiceStopped();
    app->ExitMainLoop();
}
