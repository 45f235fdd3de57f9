/*
 * Each of the four service actions first asks for access to the manager and looks up the service's
 * record, and reports failures through the application's output. An install checks all arguments,
 * then copies the configuration, and only then creates the record, so a refused argument leaves no
 * file behind. Starting and stopping poll the service's status, sleeping between queries for a
 * time derived from its wait hint. The waits of a start give up when the check point stands still
 * for longer than the hint, while a stop has one fixed deadline. Nothing is kept in memory between
 * calls.
 */
#include "service/WindowsServiceManagement.h"

#include "engine/LocalApplication.h"
#include "foundation/Language.h"
#include "platform/DeviceErrors.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceRegistry.h"
#include "service/WindowsService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
using platform::ServiceRegistry;
using platform::ServiceStatus;
namespace service_error = platform::service_error;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceDescription = "Provides virtualized access to USB devices over a network";
constexpr const char* kEventLogTarget = "OSEventLog";
// The command line's buffer holds 260 characters with its terminator.
constexpr size_t kMaxCommandLine = 259;
constexpr size_t kMaxModulePath = 259;
constexpr uint32_t kMinWaitMs = 1000;
constexpr uint32_t kMaxWaitMs = 10000;
// Counted from the entry of stopService. With a wait hint of 0 the polls come once a second, so
// about 30 of them fit before the stop is given up.
constexpr auto kStopDeadline = std::chrono::milliseconds(30000);
constexpr const char* kLogOption = "--log=";
constexpr const char* kConfigOption = "--config=";

void say(LocalApplication& app, const wxString& text)
{
    app.responseOutputter(text);
}

// "<display name> service <step> failed, error <code> (<system text>)".
void sayFailed(LocalApplication& app, const char* step, uint32_t error)
{
    say(app,
        wxString::Format("%s service %s failed, error %lu (%s)", kServiceDisplayName, step,
                         static_cast<unsigned long>(error), platform::serviceErrorText(error)));
}

// Has to succeed before any other registry call of an action. Access denied gets a second line of
// advice, because it is the one error here that the person can cure by running the command with
// more rights.
bool openManager(LocalApplication& app)
{
    uint32_t error = 0;
    if (ServiceRegistry::openManager(&error))
        return true;
    sayFailed(app, "OpenSCManager", error);
    if (error == service_error::kAccessDenied)
        say(app, "Try running as an administrator");
    return false;
}

bool queryStatus(ServiceStatus* status, uint32_t* error)
{
    return ServiceRegistry::queryStatus(kServiceName, status, error);
}

// Milliseconds cut to 32 bits, which wrap about every 49.7 days. Only differences of two ticks
// mean anything, and unsigned subtraction keeps them right across a wrap: from 4294967040 to 256
// gives 512. Keep both operands uint32_t.
uint32_t tickCount()
{
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<uint32_t>(since.count());
}

void sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A quote would end the value in the printed command line, and a control
// character has no place in a path the service is given.
bool commandLineSafe(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, the bytes of a non-ASCII UTF-8 character would be negative where char
        // is signed, would compare below 0x20, and a path with an accented letter would be
        // refused.
        auto byte = static_cast<unsigned char>(c);
        return c == '"' || byte < 0x20 || byte == 0x7f;
    });
}

bool refusedPath(LocalApplication& app, const std::string& path)
{
    if (commandLineSafe(path))
        return false;
    say(app,
        wxString::Format("%s service cannot be installed: the path %s holds a quote or a control character",
                         kServiceDisplayName, wxString::FromUTF8(path)));
    return true;
}

// Gives the path of the running executable, which becomes the program the service is registered
// with. On failure the path is left untouched and the error is a Windows code, as sayFailed
// expects.
bool modulePath(std::string* path, uint32_t* error)
{
    char buffer[kMaxModulePath + 1];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length < 0) {
        *error = platform::windowsErrorFromErrno(errno);
        return false;
    }
    // The buffer is one byte larger than the longest accepted path, and readlink cuts a longer
    // target without an error. A result of 260 bytes may therefore be a cut path and is refused,
    // while 259 is still whole. Since readlink adds no terminator, the length is passed on to
    // assign.
    if (static_cast<size_t>(length) > kMaxModulePath) {
        *error = platform::winerr::InsufficientBuffer;
        return false;
    }
    path->assign(buffer, static_cast<size_t>(length));
    return true;
}

// The service's own copy of the chosen configuration, written whole under a
// temporary name first so that the service never reads half a file. A
// chosen file that does not exist yet gives an empty copy. 0 or an errno.
int copyConfiguration(const std::string& from, const std::string& to)
{
    std::string text;
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file passes with the descriptor still negative; the read is then skipped and
    // the text stays empty. Any other failure, such as a denied read, must stop the install, or
    // the service would start with an empty configuration in place of the chosen one.
    if (source < 0 && errno != ENOENT)
        return errno;
    if (source >= 0) {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(source, chunk, sizeof(chunk))) > 0)
            text.append(chunk, static_cast<size_t>(got));
        // The errno is saved before close, which may overwrite it.
        int readError = got < 0 ? errno : 0;
        ::close(source);
        if (readError)
            return readError;
    }
    std::string temporary = to + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL together with the unlink before it means that the data only goes into a file created
    // by this call, not through a link or into a file left under that name. Mode 0600 keeps the
    // copy readable by its owner alone.
    int target = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0)
        return errno;
    bool written = ::write(target, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int writeError = written ? 0 : (errno ? errno : EIO);
    if (::close(target) != 0 && !writeError)
        writeError = errno;
    // The rename replaces the target in one step and stays within one folder, so a reader finds
    // either the old or the new content. It comes after close so that an error reported on closing
    // still keeps the old copy in place.
    if (!writeError && ::rename(temporary.c_str(), to.c_str()) != 0)
        writeError = errno;
    if (writeError)
        ::unlink(temporary.c_str());
    return writeError;
}

// The service's arguments, each a word of its own: the program, -n, and
// the install options. The log and configuration are the service's own.
bool serviceArguments(LocalApplication& app, const std::string& program, std::vector<std::string>* arguments)
{
    std::string log = app.logTarget.utf8_string();
    std::string config = app.configPath.utf8_string();
    // The paths as the person gave them are checked first, although the log and configuration are
    // replaced below, so that the message names the path that was typed. An empty path passes,
    // since it holds no refused character.
    for (const std::string& path : {program, log, config})
        if (refusedPath(app, path))
            return false;
    *arguments = {program, "-n"};
    if (app.adminMode)
        arguments->push_back("--admin");
    if (app.actionInstallServiceNoAutoFind)
        arguments->push_back("-e");
    // The event log's name is no file and is passed on as it is; any other log target is swapped
    // for the service's own file. An empty target adds no option at all.
    if (!log.empty())
        arguments->push_back(kLogOption + (log == kEventLogTarget ? log : serviceLogPath()));
    if (!config.empty())
        arguments->push_back(kConfigOption + serviceConfigPath());
    // The service's own paths lie under the platform root, which is checked
    // the same way.
    for (const auto& argument : *arguments)
        if (refusedPath(app, argument))
            return false;
    std::string text = serviceCommandLineText(*arguments);
    // The limit applies to the text with its quotes and spaces, not to the bare arguments: a
    // program /opt/zr with -n counts 12 characters, 9 for the quoted path and 3 for the rest.
    if (text.size() > kMaxCommandLine) {
        say(app,
            wxString::Format("%s service cannot be installed: its command line %s is longer than %zu characters",
                             kServiceDisplayName, wxString::FromUTF8(text), kMaxCommandLine));
        return false;
    }
    return true;
}

// The service runs as another account than the person who installs it, so
// it keeps its own copies under the platform root; the person is told where
// they are, since the files they named are not the ones the service uses.
void sayServiceFiles(LocalApplication& app)
{
    if (!app.configPath.empty())
        say(app,
            wxString::Format("The service's configuration is %s, a copy of %s", wxString::FromUTF8(serviceConfigPath()),
                             app.configPath));
    if (!app.logTarget.empty() && app.logTarget != kEventLogTarget)
        say(app,
            wxString::Format("The service logs to %s, not to %s", wxString::FromUTF8(serviceLogPath()), app.logTarget));
}

// Runs after the arguments are accepted and before the service is created, so that the service
// finds its configuration at its first start.
bool prepareServiceFiles(LocalApplication& app)
{
    // An empty path means that the platform root could not be used. This is checked even when no
    // configuration was chosen, because the log file lies in the same folder.
    if (serviceConfigPath().empty()) {
        say(app,
            wxString::Format("%s service cannot be installed: %s", kServiceDisplayName,
                             wxString::FromUTF8(platform::platformRootError())));
        return false;
    }
    if (app.configPath.empty())
        return true;
    if (int error = copyConfiguration(app.configPath.utf8_string(), serviceConfigPath())) {
        say(app,
            wxString::Format("%s service cannot be installed: the configuration %s could not be copied, "
                             "error %d (%s)",
                             kServiceDisplayName, app.configPath, error, wxString::FromUTF8(strerror(error))));
        return false;
    }
    return true;
}

// Starts the service once it is known to be stopped (steps 6 to 9).
bool startStoppedService(LocalApplication& app)
{
    uint32_t error = 0;
    if (!ServiceRegistry::start(kServiceName, &error)) {
        sayFailed(app, "StartService", error);
        return false;
    }
    ServiceStatus status;
    if (!queryStatus(&status, &error)) {
        sayFailed(app, "QueryServiceStatusEx start (initial)", error);
        return false;
    }
    // The time is measured from the last progress, not from the start request. A service that
    // keeps raising its check point may take as long as it needs.
    uint32_t lastTick = tickCount();
    uint32_t lastCheckPoint = status.checkPoint;
    while (status.currentState == platform::ServiceStartPending) {
        sleepMs(serviceWaitInterval(status.waitHint));
        if (!queryStatus(&status, &error)) {
            sayFailed(app, "QueryServiceStatusEx (start wait)", error);
            return false;
        }
        if (status.currentState == platform::ServiceRunning)
            return true;
        if (status.currentState != platform::ServiceStartPending)
            break;
        // A higher check point restarts the time limit. The hint is read anew from each status, so
        // the service may also lengthen it as it goes.
        if (status.checkPoint > lastCheckPoint) {
            lastTick = tickCount();
            lastCheckPoint = status.checkPoint;
            continue;
        }
        uint32_t now = tickCount();
        say(app,
            wxString::Format("%d,%d,%d", static_cast<int>(now), static_cast<int>(lastTick),
                             static_cast<int>(status.waitHint)));
        // With a hint of 20000 the polls come every 2000 ms, and the wait ends at the first one
        // more than 20000 ms after the last progress. With a hint of 0 the first poll without
        // progress ends it.
        if (now - lastTick > status.waitHint) {
            say(app, wxString::Format("Timeout waiting the %s service to start", kServiceDisplayName));
            return false;
        }
    }
    // Reached when the state is no longer start pending, be it before the first sleep or after a
    // poll. Anything but running counts as a failed start, and the last status is printed to show
    // where the service ended up.
    if (status.currentState == platform::ServiceRunning)
        return true;
    say(app, wxString::Format("%s service not started", kServiceDisplayName));
    say(app, wxString::Format("  Current State: %d", static_cast<int>(status.currentState)));
    say(app, wxString::Format("  Exit Code: %d", static_cast<int>(status.win32ExitCode)));
    say(app, wxString::Format("  Check Point: %d", static_cast<int>(status.checkPoint)));
    say(app, wxString::Format("  Wait Hint: %d", static_cast<int>(status.waitHint)));
    return false;
}

// Waits while a stop is under way (step 4 of the start); false when the
// service did not get there in its wait hint.
bool waitForPendingStop(LocalApplication& app, ServiceStatus* status)
{
    uint32_t lastTick = tickCount();
    uint32_t lastCheckPoint = status->checkPoint;
    uint32_t error = 0;
    while (status->currentState == platform::ServiceStopPending) {
        sleepMs(serviceWaitInterval(status->waitHint));
        if (!queryStatus(status, &error)) {
            sayFailed(app, "QueryServiceStatusEx (wait)", error);
            return false;
        }
        if (status->currentState == platform::ServiceStopped)
            return true;
        if (status->checkPoint > lastCheckPoint) {
            lastTick = tickCount();
            lastCheckPoint = status->checkPoint;
        } else if (tickCount() - lastTick > status->waitHint) {
            say(app, wxString::Format("Timeout waiting for the %s service to stop", kServiceDisplayName));
            return false;
        }
    }
    // Also reached when the service left stop pending for a state other than stopped. That is no
    // failure here: the caller looks at the updated status and decides.
    return true;
}

// Polls until the service has stopped or the stop's deadline has passed.
bool waitUntilStopped(LocalApplication& app, ServiceStatus* status, Clock::time_point deadline, const char* step)
{
    uint32_t error = 0;
    while (status->currentState != platform::ServiceStopped) {
        sleepMs(serviceWaitInterval(status->waitHint));
        if (!queryStatus(status, &error)) {
            sayFailed(app, step, error);
            return false;
        }
        if (status->currentState == platform::ServiceStopped)
            return true;
        // The deadline is checked after the query, so a service that stopped during the last sleep
        // still counts as stopped. The wait can overrun the deadline by about one interval, at
        // most ten seconds of sleep.
        if (Clock::now() > deadline) {
            say(app, wxString::Format("%s service error stop timed out", kServiceDisplayName));
            return false;
        }
    }
    return true;
}
} // namespace

// A hint of 0 gives 1000, 30000 gives 3000 and 200000 gives 10000. The division drops the
// remainder, so only hints from 10010 up sleep longer than the minimum.
uint32_t serviceWaitInterval(uint32_t waitHint)
{
    return std::clamp(waitHint / 10, kMinWaitMs, kMaxWaitMs);
}

// The words /opt/a b, -n and --log=/x become "/opt/a b" -n --log="/x". Quotes inside a value are
// not escaped; serviceArguments refuses them beforehand. No word can begin with both option
// prefixes, so a value is added once.
std::string serviceCommandLineText(const std::vector<std::string>& arguments)
{
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i == 0) {
            text = "\"" + argument + "\"";
            continue;
        }
        text += ' ';
        bool quotedValue = false;
        for (const char* option : {kLogOption, kConfigOption}) {
            std::string prefix = option;
            if (argument.compare(0, prefix.size(), prefix) == 0) {
                text += prefix + "\"" + argument.substr(prefix.size()) + "\"";
                quotedValue = true;
            }
        }
        if (!quotedValue)
            text += argument;
    }
    return text;
}

// An empty folder is handed on as an empty path. Adding the file name to it would give a relative
// path, which would point into whatever the working directory is.
std::string serviceConfigPath()
{
    std::string folder = platform::platformPath("service/");
    return folder.empty() ? folder : folder + "zrui.ini";
}

std::string serviceLogPath()
{
    std::string folder = platform::platformPath("service/");
    return folder.empty() ? folder : folder + "zrui.log";
}

ServiceInstall installService(LocalApplication& app)
{
    if (!openManager(app))
        return ServiceInstall::Failed;
    platform::ServiceRecord existing;
    uint32_t error = 0;
    // An existing service is left before anything is written, so the configuration copy it already
    // uses stays as it is.
    if (ServiceRegistry::read(kServiceName, &existing, &error))
        return ServiceInstall::Existed;
    if (error != service_error::kDoesNotExist) {
        sayFailed(app, "OpenService", error);
        return ServiceInstall::Failed;
    }
    std::string program;
    if (!modulePath(&program, &error)) {
        sayFailed(app, "GetModuleFileName", error);
        return ServiceInstall::Failed;
    }
    platform::ServiceRecord record;
    if (!serviceArguments(app, program, &record.arguments) || !prepareServiceFiles(app))
        return ServiceInstall::Failed;
    record.name = kServiceName;
    record.displayName = kServiceDisplayName;
    record.startType = platform::ServiceStartType::Automatic;
    record.commandLine = serviceCommandLineText(record.arguments);
    if (!ServiceRegistry::create(record, &error)) {
        say(app,
            wxString::Format("CreateService failed, error %lu (%s)", static_cast<unsigned long>(error),
                             platform::serviceErrorText(error)));
        return ServiceInstall::Failed;
    }
    // The result is not looked at: the service exists by now, and a missing description does not
    // make the install fail.
    ServiceRegistry::setDescription(kServiceName, kServiceDescription, &error);
    sayServiceFiles(app);
    return ServiceInstall::Created;
}

bool removeService(LocalApplication& app)
{
    if (!openManager(app))
        return false;
    uint32_t error = 0;
    platform::ServiceRecord existing;
    if (!ServiceRegistry::read(kServiceName, &existing, &error))
        return true;
    if (!ServiceRegistry::remove(kServiceName, &error)) {
        sayFailed(app, "DeleteService", error);
        return false;
    }
    say(app, wxString::Format(translate("SUCCESS_REMOVE_SERVICE"), kServiceDisplayName));
    return true;
}

bool startService(LocalApplication& app)
{
    if (!openManager(app))
        return false;
    ServiceStatus status;
    uint32_t error = 0;
    platform::ServiceRecord existing;
    // The record is read before the status so that a service that is not installed gets the advice
    // to install it, rather than a bare query error.
    if (!ServiceRegistry::read(kServiceName, &existing, &error)) {
        sayFailed(app, "OpenService", error);
        say(app, "Make sure the service is installed first with the -i command");
        return false;
    }
    if (!queryStatus(&status, &error)) {
        sayFailed(app, "QueryServiceStatusEx (initial)", error);
        return false;
    }
    // A start is only possible from the stopped state, so a stop under way is waited out first.
    // The wait updates the status in place, and the switch below then works on the new state.
    if (status.currentState == platform::ServiceStopPending && !waitForPendingStop(app, &status))
        return false;
    switch (status.currentState) {
    case platform::ServiceStopped:
        return startStoppedService(app);
    case platform::ServiceStartPending:
        say(app, wxString::Format("%s service is currently starting, please wait", kServiceDisplayName));
        return false;
    case platform::ServiceRunning:
        say(app, wxString::Format("%s service is already running", kServiceDisplayName));
        return true;
    default:
        say(app,
            wxString::Format("%s service is in state %d, and cannot be started at this time", kServiceDisplayName,
                             static_cast<int>(status.currentState)));
        return false;
    }
}

bool stopService(LocalApplication& app)
{
    // Taken before the manager is opened, so the time spent on the registry calls counts against
    // the 30 seconds too.
    Clock::time_point deadline = Clock::now() + kStopDeadline;
    if (!openManager(app))
        return false;
    uint32_t error = 0;
    platform::ServiceRecord existing;
    if (!ServiceRegistry::read(kServiceName, &existing, &error)) {
        sayFailed(app, "OpenService", error);
        return false;
    }
    ServiceStatus status;
    if (!queryStatus(&status, &error)) {
        sayFailed(app, "QueryServiceStatusEx", error);
        return false;
    }
    if (status.currentState == platform::ServiceStopped)
        return true;
    // A stop that is already under way is only waited for; no second stop request is sent.
    if (status.currentState == platform::ServiceStopPending &&
        !waitUntilStopped(app, &status, deadline, "QueryServiceStatusEx"))
        return false;
    if (status.currentState == platform::ServiceStopped)
        return true;
    if (!ServiceRegistry::control(kServiceName, platform::ServiceControlStop, 0, &status, &error)) {
        // The service may end by itself between the query and this request. It is stopped then,
        // which is what was asked for.
        if (error == service_error::kNotActive)
            return true;
        sayFailed(app, "ControlService (stop)", error);
        return false;
    }
    // The handler reports stop pending with a wait hint of 0: the clamped
    // interval, not a busy loop on that hint.
    return waitUntilStopped(app, &status, deadline, "QueryServiceStatusEx (stop wait)");
}
