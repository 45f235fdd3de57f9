// The application's two ends of the shutdown chain: the exit request starts
// it (driver link 35 when there is one, else connections 32; the connection
// manager carries it on through 33 to 34), and the teardown ends it, then
// starts the program again when asked. The end of the session skips the
// chain: the driver link is stopped and the process ends at once.

#include "engine/LocalApplication.h"

#include "engine/ProgramRelaunch.h"
#include "engine/ProgramServices.h"
#include "contract/ThreadEvents.h"
#include "contract/Controller.h"
#include "contract/ProductIdentity.h"
#include "core/session/ConnectionManager.h"
#include "foundation/Language.h"
#include "payloads/AppExitRequestPayload.h"

#include <wx/app.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr const char* kQuitWhileUsing = "QUIT_WHILE_USING_MSG";

// The engine that installed the hang-up handler; the toolkit's handler is a
// plain function. Set and read on the main thread only.
LocalApplication* endSessionEngine = nullptr;

void onHangUp(int)
{
    // Called by the toolkit on the main thread, not in the signal handler.
    if (endSessionEngine)
        endSessionEngine->handleEndSession();
}

// A termination signal is the pipe's "EXIT": the chain, without a question.
void onTerminate(int)
{
    if (endSessionEngine)
        postEvent<EVT_ID_APP_EXIT_REQUEST>(endSessionEngine->eventTarget(), AppExitRequestPayload());
}
} // namespace

void LocalApplication::forgetEndSessionHandler()
{
    if (endSessionEngine == this)
        endSessionEngine = nullptr;
}

void LocalApplication::handleAppExitRequest(const AppExitRequestPayload& request)
{
    bool linkOpen = deviceUse.linkOpen();
    if (request.askIfDevicesInUse && linkOpen && deviceUse.devicesInUse()) {
        if (askQuestion(translate(kQuitWhileUsing), wxNO_DEFAULT | wxICON_EXCLAMATION) != wxYES)
            return;
    }
    if (linkOpen)
        postEvent<EVT_ID_DRIVER_SHUTDOWN>(app);
    else
        postEvent<EVT_ID_STOP_ALL_CONNECTIONS>(app);
}

int LocalApplication::askQuestion(const wxString& text, long style)
{
    if (isService) {
        wxLogInfo("%s -> defaulting to YES because client is running as a service", text);
        return wxYES;
    }
    if (!app->IsGUI()) {
        wxLogInfo("%s -> defaulting to YES because no display is there to ask", text);
        return wxYES;
    }
    return controller ? controller->askYesNo(text, style) : wxNO;
}

// The teardown destroys the windows: it never runs inside the loop of one
// of them, but once every modal window has ended and its opener returned.
void LocalApplication::handleShutdown()
{
    if (controller && !controller->endModalWindows([this] { postEvent<EVT_ID_SHUTDOWN>(app); }))
        return;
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
    deviceUse.stopDelayedWork();
    deviceUse.deleteLink();
    delete connectionManager;
    connectionManager = nullptr;
    if (deleteConfigOnExit)
        configFlushAndDeleteAll();
    closeConfig();
    if (installServiceAfterExit)
        relaunchElevatedInstallService();
    else if (relaunchAfterExit)
        ProgramRelaunch::startNormal(configSwitch, logTarget);
    if (isService && programServices)
        programServices->reportServiceStopped();
    app->ExitMainLoop();
}

void LocalApplication::installEndSessionHandler()
{
    endSessionEngine = this;
    app->SetSignalHandler(SIGHUP, onHangUp);
    app->SetSignalHandler(SIGTERM, onTerminate);
}

void LocalApplication::handleEndSession()
{
    // The driver is told to unbind every device in use; no question, no
    // chain. The configuration is flushed so that a write kept in memory
    // is not lost with the process.
    deviceUse.stopLink();
    {
        std::lock_guard<ConfigMutex> lock(configMutex);
        flushLocked();
    }
    std::fflush(nullptr);
    ::_exit(0);
}
