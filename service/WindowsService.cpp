/*
 * Runs the application as a service, with the toolkit on a worker thread of its own. run saves the
 * arguments and starts the dispatcher with serviceMain, which registers the control handler,
 * starts the worker and waits for the stop event. The worker creates the application, runs the
 * toolkit and sets the stop event when that ends. Control requests reach the application through
 * the relay, so a stop ends serviceMain only by way of the application's exit.
 */
#include "service/WindowsService.h"

#include "engine/ConsoleApplication.h"
#include "contract/ThreadEvents.h"
#include "platform/ServiceDispatcher.h"
#include "platform/SystemLog.h"
#include "service/ServiceStopRelay.h"

#include <wx/init.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>

namespace {
constexpr uint32_t kStartWaitHintMs = 3000;
constexpr uint32_t kAcceptedWhileActive = platform::kServiceAcceptStop | platform::kServiceAcceptPowerEvent;
constexpr size_t kServiceErrorChars = 255;

// The process-wide state of the service: what run saves for the worker, the
// manager's handle, the stop event and the check-point counter.
struct ServiceProcess {
    // Written by run before the dispatcher starts, since the worker reads them later without a
    // lock.
    int argc = 0;
    char** argv = nullptr;
    ServiceApplicationSetup setup = nullptr;
    platform::ServiceStatusHandle statusHandle = 0;
    std::atomic<uint32_t> checkPoint{1};

    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stopSet = false;

    // The hand-over of the application object between the worker and the
    // control handler.
    ServiceStopRelay relay;
};

ServiceProcess& service()
{
    static ServiceProcess s;
    return s;
}

void setStopEvent()
{
    std::lock_guard<std::mutex> lock(service().stopMutex);
    service().stopSet = true;
    service().stopCondition.notify_all();
}

void waitStopEvent()
{
    std::unique_lock<std::mutex> lock(service().stopMutex);
    // The predicate covers spurious wake-ups and a worker that ended before the wait began.
    service().stopCondition.wait(lock, [] { return service().stopSet; });
}

// The toolkit's entry point on this thread, written out so that the control
// handler lets go of the application object before the toolkit deletes it.
void runToolkit(wxAppConsole* application)
{
    // wxEntryStart takes the count by reference and may change it, so it gets a copy.
    int argc = service().argc;
    if (!wxEntryStart(argc, service().argv))
        return;
    // Handed over before the event loop runs, so a stop kept until now is already queued when
    // OnRun starts.
    service().relay.handOver(application);
    // The service's application object is a console one: wxTheApp would
    // cast it to the windowed class it is not.
    wxAppConsole* running = wxAppConsole::GetInstance();
    if (running && running->CallOnInit()) {
        running->OnRun();
        running->OnExit();
    }
    service().relay.handOver(nullptr);
    wxEntryCleanup();
}

void* serviceWorkerThread(void*)
{
    auto* application = new ConsoleApplication;
    if (service().setup)
        service().setup(*application);
    wxApp::SetInstance(application);
    // The toolkit deletes the application object when its entry ends.
    runToolkit(application);
    // Reached also when the toolkit fails to start; without it serviceMain would wait for ever.
    setStopEvent();
    return nullptr;
}
} // namespace

std::string formatServiceError(const char* format, long value)
{
    // Longer text is cut to 255 characters; the format must take exactly one long.
    char buffer[kServiceErrorChars + 1];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

void reportServiceError(const std::string& text)
{
    platform::SystemLog& log = platform::systemLog();
    platform::SystemLog::Source source = log.registerSource(kServiceDisplayName);
    // Without a source the text is dropped.
    if (source == platform::SystemLog::kNoSource)
        return;
    log.reportEvent(source, platform::SystemLogType::Error, 0, 1, text);
    log.deregisterSource(source);
}

void setServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint)
{
    platform::ServiceStatus status;
    status.currentState = state;
    status.controlsAccepted = state == platform::ServiceStartPending ? 0 : kAcceptedWhileActive;
    status.win32ExitCode = exitCode;
    // The counter moves only in pending states: the start reports 1, a following stop 2, while
    // running and stopped report 0.
    bool settled = state == platform::ServiceRunning || state == platform::ServiceStopped;
    status.checkPoint = settled ? 0 : service().checkPoint.fetch_add(1);
    status.waitHint = waitHint;
    platform::ServiceDispatcher::setStatus(service().statusHandle, status);
}

uint32_t serviceControlHandler(uint32_t control, uint32_t eventType, void*, void*)
{
    switch (control) {
    case platform::ServiceControlStop:
        // Reported before the request is queued, because the application could otherwise finish
        // first and Stopped be followed by a late StopPending.
        setServiceState(platform::ServiceStopPending, 0, 0);
        service().relay.requestStop();
        return platform::service_error::kNone;
    case platform::ServiceControlPowerEvent:
        if (eventType == platform::kPowerEventSuspend)
            service().relay.post<EVT_ID_CLOSE_ALL_CONNECTIONS>();
        return platform::service_error::kNone;
    case platform::ServiceControlInterrogate:
        return platform::service_error::kNone;
    default:
        return platform::service_error::kCallNotImplemented;
    }
}

void serviceMain()
{
    uint32_t error = 0;
    service().statusHandle =
        platform::ServiceDispatcher::registerHandler(kServiceName, serviceControlHandler, nullptr, &error);
    // Without a handle no state can be reported, so only the log gets the error.
    if (!service().statusHandle) {
        reportServiceError(formatServiceError("RegisterServiceCtrlHandler (serviceMain) failed, error %ld", error));
        return;
    }
    setServiceState(platform::ServiceStartPending, 0, kStartWaitHintMs);
    pthread_t worker;
    if (int failed = pthread_create(&worker, nullptr, serviceWorkerThread, nullptr); failed != 0) {
        reportServiceError(formatServiceError("CreateThread (serviceMain) failed, error %ld", failed));
        setServiceState(platform::ServiceStopped, 0, 0);
        return;
    }
    setServiceState(platform::ServiceRunning, 0, 0);
    waitStopEvent();
    setServiceState(platform::ServiceStopped, 0, 0);
    // The worker sets the event as its last act, so this wait is short.
    pthread_join(worker, nullptr);
}

bool run(int argc, char** argv, ServiceApplicationSetup setup)
{
    service().argc = argc;
    service().argv = argv;
    service().setup = setup;
    uint32_t error = 0;
    if (!platform::ServiceDispatcher::run(kServiceName, serviceMain, &error)) {
        reportServiceError(formatServiceError("StartServiceCtrlDispatcher (run()) failed, error %ld", error));
        return false;
    }
    return true;
}
