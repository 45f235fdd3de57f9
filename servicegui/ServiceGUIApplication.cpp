// The service GUI's start-up checks against the service, its front end, the
// polling thread and the end of the session.

#include "servicegui/ServiceGUIApplication.h"

#include "engine/ConsoleController.h"
#include "engine/AssertionLog.h"
#include "contract/PipeCommands.h"
#include "contract/ThreadEvents.h"
#include "contract/StartupState.h"
#include "foundation/Language.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/ParentConsole.h"
#include "platform/ProgramRun.h"
#include "pipe/WindowsIPCClient.h"

#include <wx/app.h>
#include <wx/stdpaths.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

const char* const ServiceGUIApplication::kCaption = "Tamsel USB Share Client";

namespace {
const char* const kNotRunningText =
    "The Tamsel USB Share Client service is not currently running.\n\nPlease install/start the service first";
const char* const kCommunicationText =
    "There was an error communicating with the service, please restart the service (%s)";
const char* const kTooOldReplyText =
    "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI (%s)";
const char* const kTooOldVersionText =
    "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
    "running %d.%d.%d";
const char* const kPollFailedText = "Polling service failed (%s)";
const char* const kAdministratorText =
    "Only an administrator of the Tamsel USB Share Client service may change it: root, the service's own user or a "
    "member of the group \"%s\".\n\nYou can still use and stop devices; nothing has been changed.";
const char* const kParseFailedText = "Parsing polling xml failed (%s)";

// The application object that a termination signal reaches; the toolkit's
// handler is a plain function. Set and read on the main thread only.
wxAppConsole* terminationTarget = nullptr;

struct ServiceVersion {
    long part[3] = {0, 0, 0};
};

// The first three dot-separated pieces, each read as atoi reads it.
ServiceVersion versionOf(const wxString& reply)
{
    ServiceVersion version;
    std::string text = reply.utf8_string();
    size_t start = 0;
    for (long& part : version.part) {
        if (start > text.size())
            break;
        size_t dot = text.find('.', start);
        std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        part = std::atoi(piece.c_str());
        start = dot == std::string::npos ? text.size() + 1 : dot + 1;
    }
    return version;
}

bool olderThanOldest(const ServiceVersion& v)
{
    const long oldest[3] = {ServiceGUIApplication::kOldestMajor, ServiceGUIApplication::kOldestMinor,
                            ServiceGUIApplication::kOldestRevision};
    for (int i = 0; i < 3; ++i) {
        if (v.part[i] != oldest[i])
            return v.part[i] < oldest[i];
    }
    return false;
}

// The program itself, started elevated with one switch; not waited for.
bool relaunchElevated(const wxString& parameters)
{
    std::vector<std::string> arguments = {wxStandardPaths::Get().GetExecutablePath().utf8_string(),
                                          parameters.utf8_string()};
    return platform::startDetached(platform::elevatedCommand(arguments)) == 0;
}
} // namespace

ServiceGUIApplication::ServiceGUIApplication(wxAppConsole* toolkitApp) : app(toolkitApp)
{
    serviceGuiMark = true;
    // A failed toolkit assertion is a log line here too, never a dialog.
    wxSetAssertHandler(&logToolkitAssertion);
    sender = [](const wxString& request, wxString& reply, wxString& error) {
        return WindowsIPCClient::sendIPCRequest(request, reply, error, startupState.ipcPipeName);
    };
    relauncher = relaunchElevated;
    endEventLoop = [this] {
        if (app)
            app->ExitMainLoop();
    };
}

ServiceGUIApplication::~ServiceGUIApplication()
{
    if (terminationTarget == app)
        terminationTarget = nullptr;
    stopPollingAndJoin();
    plainCommands.stop();
    unbindEvents();
    if (controller) {
        controller->shutdown();
        ownedController.reset();
        controller = nullptr;
    }
}

bool ServiceGUIApplication::send(const wxString& request, wxString& reply, wxString& error)
{
    return sender && sender(request, reply, error);
}

bool ServiceGUIApplication::send(const wxString& request, wxString& reply)
{
    wxString error;
    return send(request, reply, error);
}

void ServiceGUIApplication::showNotice(const wxString& text, int32_t)
{
    platform::ParentConsole::writeError(text.utf8_string());
}

// A service too old to know the question decides on its own; a service
// that does not answer refuses every change anyway.
bool ServiceGUIApplication::confirmAdministrator()
{
    wxString reply;
    if (!send(pipecmd::IsAdministrator, reply) || reply != "FALSE")
        return true;
    tellAdministratorNeeded();
    return false;
}

wxString ServiceGUIApplication::administratorText()
{
    return wxString::Format(kAdministratorText, read(cfg::PipeAdminGroup));
}

void ServiceGUIApplication::tellAdministratorNeeded()
{
    showNotice(administratorText(), kWarningStyle);
}

bool ServiceGUIApplication::onInit()
{
    wxString reply;
    wxString error;
    if (!send(pipecmd::IsService, reply, error)) {
        showNotice(kNotRunningText, kWarningStyle);
        return false;
    }
    // An ordinary instance owns the pipe: it shows its own window instead.
    if (reply != "TRUE") {
        send(pipecmd::Show, reply, error);
        return false;
    }
    if (!send(pipecmd::Version, reply, error)) {
        showNotice(wxString::Format(kCommunicationText, error), kWarningStyle);
        return false;
    }
    if (reply.StartsWith("ERROR:")) {
        showNotice(wxString::Format(kTooOldReplyText, reply), kErrorStyle);
        return false;
    }
    ServiceVersion version = versionOf(reply);
    if (olderThanOldest(version)) {
        showNotice(wxString::Format(kTooOldVersionText, static_cast<int>(version.part[0]),
                                    static_cast<int>(version.part[1]), static_cast<int>(version.part[2])),
                   kErrorStyle);
        return false;
    }
    return startGUI();
}

bool ServiceGUIApplication::startGUI()
{
    bindEvents();
    // Over the pipe, with the tray shape's rule; a failed exchange gives
    // the locale's language and false flags.
    setLanguage(storedOrLocaleLanguage(*this));
    qualifyByName = read(cfg::QualifyByName);
    qualifyByInterface = read(cfg::QualifyByInterface);
    if (windowedControllerMaker)
        ownedController = windowedControllerMaker("service", this, true);
    else
        ownedController = std::make_unique<ConsoleController>("service", this, true);
    controller = ownedController.get();
    startPolling();
    controller->showInitialWindow();
    return true;
}

void ServiceGUIApplication::startPolling()
{
    if (pollThread.joinable())
        return;
    stopPolling = false;
    pollThread = std::thread(&ServiceGUIApplication::pollThreadRoutine, this);
}

void ServiceGUIApplication::stopPollingAndJoin()
{
    {
        std::lock_guard<std::mutex> lock(pollMutex);
        stopPolling = true;
    }
    pollWake.notify_all();
    if (pollThread.joinable())
        pollThread.join();
}

bool ServiceGUIApplication::waitBeforePoll()
{
    std::unique_lock<std::mutex> lock(pollMutex);
    return !pollWake.wait_for(lock, pollInterval, [this] { return stopPolling.load(); });
}

// The thread never waits on a window: a failure hands its notice to the main
// thread, together with the exit, and ends the polling, so that the exit's
// join finds the thread finished or about to finish.
void ServiceGUIApplication::pollThreadRoutine()
{
    while (waitBeforePoll()) {
        wxString reply;
        wxString error;
        if (!send(pipecmd::GetClientState, reply, error)) {
            reportPollFailure(wxString::Format(kPollFailedText, error));
            return;
        }
        if (!parsePollingXml(reply))
            return;
    }
}

bool ServiceGUIApplication::parsePollingXml(const wxString& reply)
{
    std::vector<ClientStateDifference::Change> changes;
    if (!stateDifference.apply(reply, changes)) {
        reportPollFailure(wxString::Format(kParseFailedText, reply));
        return false;
    }
    for (const ClientStateDifference::Change& change : changes) {
        if (change.isConnection)
            postEvent<EVT_ID_CONNECTION_EVENT>(app, change.connection);
        else
            postEvent<EVT_ID_DEVICE_EVENT>(app, change.device);
    }
    return true;
}

void ServiceGUIApplication::reportPollFailure(const wxString& text)
{
    MessageBoxEvent notice;
    notice.text = text;
    notice.style = kErrorStyle;
    postEvent<EVT_ID_SERVICE_LOST>(app, notice);
}

void ServiceGUIApplication::handleServiceLost(const MessageBoxEvent& notice)
{
    showNotice(notice.text, notice.style);
    postExitRequest();
}

void ServiceGUIApplication::postExitRequest()
{
    postEvent<EVT_ID_APP_EXIT_REQUEST>(app, AppExitRequestPayload());
}

void ServiceGUIApplication::onExitRequest(const AppExitRequestPayload&)
{
    exitAndRelaunch();
}

void ServiceGUIApplication::handleInstallServiceRequest()
{
    if (!confirmAdministrator())
        return;
    uninstallServiceAfterExit = true;
    postExitRequest();
}

// Devices in use stay bound in the service, so nobody is asked first.
void ServiceGUIApplication::exitAndRelaunch()
{
    if (exiting)
        return;
    // The window goes first: never from inside the loop of one of its
    // boxes or dialogs, which are ended before.
    if (controller && !controller->endModalWindows([this] { postExitRequest(); }))
        return;
    exiting = true;
    if (controller) {
        controller->shutdown();
        ownedController.reset();
        controller = nullptr;
    }
    unbindEvents();
    stopPollingAndJoin();
    plainCommands.stop();
    if (uninstallServiceAfterExit)
        relaunchUninstallService();
    else if (restartServiceAfterExit)
        relaunchRestartService();
    // The relaunch's outcome changes nothing: the session ends with 0.
    startupState.exitCode = 0;
    endEventLoop();
}

bool ServiceGUIApplication::relaunchRestartService()
{
    return relauncher && relauncher("-w");
}

bool ServiceGUIApplication::relaunchUninstallService()
{
    return relauncher && relauncher("-u");
}

// The session ends: at once, without a word to the service.
void ServiceGUIApplication::endAtOnce()
{
    std::fflush(nullptr);
    ::_exit(0);
}

void ServiceGUIApplication::installEndSessionHandler()
{
    // The toolkit calls the handlers on the main thread, not in the signal.
    if (!app)
        return;
    app->SetSignalHandler(SIGHUP, [](int) { endAtOnce(); });
    // A termination signal ends the session as the window's exit does.
    terminationTarget = app;
    app->SetSignalHandler(SIGTERM, [](int) {
        if (terminationTarget)
            postEvent<EVT_ID_APP_EXIT_REQUEST>(terminationTarget, AppExitRequestPayload());
    });
}
