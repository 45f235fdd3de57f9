// Start-up of the engine: the initialisation hook with its refusals, the
// place of the one-shot actions and the single-instance check, then the
// engine brought up in a fixed order.

#include "engine/LocalApplication.h"

#include "engine/ConsoleController.h"
#include "engine/ProgramServices.h"
#include "contract/ConfigKeys.h"
#include "contract/PipeCommands.h"
#include "contract/ProductIdentity.h"
#include "contract/StartupState.h"
#include "core/session/ConnectionManager.h"
#include "foundation/FileCustomLog.h"
#include "foundation/Language.h"
#include "foundation/MemoryCustomLog.h"
#include "foundation/WindowsEventLog.h"
#include "platform/SystemVersion.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>
#include <memory>

namespace {
constexpr const char* kEventLogTarget = "OSEventLog";
constexpr const char* kShowRequest = "SHOW";

bool usb3DriverSystem()
{
    platform::WindowsVersion version = platform::windowsVersion();
    return version.ntFamily && version.major >= 10;
}
} // namespace

bool LocalApplication::OnInitImpl(bool toolkitInitialised)
{
    if (!toolkitInitialised)
        return false;
    if (platform::is64BitSystemUnder32BitBuild()) {
        responseOutputter(wxString::Format("Please run the 64-bit version of %s instead.", kProductDisplayName));
        return false;
    }
    useUsb3Driver = usb3DriverSystem();
    if (runOneShotAction())
        return false;
    if (!singleInstanceCheck())
        return false;
    return start();
}

bool LocalApplication::singleInstanceCheck()
{
    wxString reply;
    wxString error;
    if (!programServices)
        return true;
    if (!programServices->sendIPCRequest(pipecmd::IsService, reply, error)) {
        // The service runs, but this user may not reach it: a second
        // instance beside it would compete for the same devices and servers.
        if (!error.StartsWith(pipecmd::ServiceRefusesUser))
            return true;
        responseOutputter(error);
        startupState.exitCode = StartupState::kExitError;
        return false;
    }
    if (isService) {
        wxLogError("An instance of %s service is already running!", kProductDisplayName);
        return false;
    }
    if (reply == "TRUE") {
        wxString program = app->argc > 0 ? wxString(app->argv[0]) : wxString();
        responseOutputter(wxString::Format(
            "%s is currently running as a service, run:\n\n%s -t \"HELP\"\n\non the command line for help.",
            kProductDisplayName, program));
        return false;
    }
    if (!startMinimized) {
        wxString ignored;
        programServices->sendIPCRequest(kShowRequest, ignored, error);
    }
    return false;
}

wxString LocalApplication::chosenLanguage()
{
    if (!language.empty())
        return language;
    // Never chosen: the language the installation asked for, which on this
    // platform is the environment's locale.
    return storedOrLocaleLanguage(*this);
}

bool LocalApplication::start()
{
    bindEventHandlers();
    setUpLogging();
    wxLogInfo("%s %s starting (Compiled: %s %s)", kProductDisplayName, kProductVersion, __DATE__, __TIME__);
    wxLogInfo("Client OS is %s", wxGetOsDescription());
    initializeAndLoadConfig();
    setLanguage(chosenLanguage());
    if (!startWithAutoFind)
        configWriteBool(cfg::AutoFind, false);
    initAdminIfSet();
    qualifyByName = read(cfg::QualifyByName);
    qualifyByInterface = read(cfg::QualifyByInterface);
    if (!startIPCServer() && isService) {
        responseOutputter(wxString::Format("%s cannot be started", kProductDisplayName));
        return false;
    }
    createController();
    if (!isService)
        installEndSessionHandler();
    connectionManager = new ConnectionManager(this, &deviceUse.clientDriver);
    controller->showInitialWindow();
    return true;
}

void LocalApplication::createController()
{
    if (isService) {
        controller = new ConsoleController(logTarget, this, adminMode);
        wxLogInfo("%s is running as a service", kProductDisplayName);
        return;
    }
    if (windowedControllerMaker) {
        controller = windowedControllerMaker(logTarget, this, adminMode).release();
        return;
    }
    // No display (or no windows in this build): the console controller is
    // the front end, and the person who started the program is told once.
    controller = new ConsoleController(logTarget, this, adminMode);
    std::fprintf(stderr, "%s: no display, running without windows\n", kProductDisplayName);
    wxLogInfo("No display: running without windows");
}

void LocalApplication::setUpLogging()
{
    CustomLog* target = nullptr;
    if (logTarget == kEventLogTarget)
        target = new WindowsEventLog;
    else if (!logTarget.empty())
        target = openLogFile();
    else if (isService)
        target = new WindowsEventLog;
    else
        target = new MemoryCustomLog;
    activeLog = target;
    // The toolkit owns the target from here on.
    delete wxLog::SetActiveTarget(target);
}

// A named log file that cannot be opened (or is refused: a link, a file of
// another account) must not swallow every record, the one that says why
// included: the service goes on in the system log, where its front end
// then writes the reason, and a tray shape says so on standard error and
// keeps its log in memory.
CustomLog* LocalApplication::openLogFile()
{
    auto file = std::make_unique<FileCustomLog>(logTarget);
    if (file->isOpen())
        return file.release();
    if (isService)
        return new WindowsEventLog;
    std::fprintf(stderr, "%s: the log file %s cannot be opened; the log is kept in memory\n", kProductDisplayName,
                 static_cast<const char*>(logTarget.utf8_str()));
    return new MemoryCustomLog;
}

void LocalApplication::initAdminIfSet()
{
    if (!adminMode)
        adminMode = read(cfg::AdminMode);
    if (adminMode)
        wxLogInfo("Administrator mode");
}

bool LocalApplication::startIPCServer()
{
    if (!programServices || !programServices->startIPCServer())
        return false;
    wxLogInfo("IPC available at %s", programServices->ipcServerPath());
    return true;
}
