#include "platform/ServiceRegistry.h"

#include "platform/DeviceErrors.h"
#include "platform/ExecVectors.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceDispatcher.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
// The descriptor number the control channel has in the service process.
constexpr int kControlFd = 3;
constexpr int kControlReplyTimeoutMs = 10000;
constexpr uint32_t kFirstReportWaitHintMs = 2000;
// How long start waits for the process it spawned to reach its dispatcher
// (the manager's own wait for the dispatcher's connection).
constexpr int kDispatcherWaitMs = 20000;

struct StateName {
    uint32_t state;
    const char* name;
};
constexpr StateName kStateNames[] = {
    {ServiceStopped, "STOPPED"},
    {ServiceStartPending, "START_PENDING"},
    {ServiceStopPending, "STOP_PENDING"},
    {ServiceRunning, "RUNNING"},
    {5, "CONTINUE_PENDING"},
    {6, "PAUSE_PENDING"},
    {7, "PAUSED"},
};

struct ErrorText {
    uint32_t code;
    const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {service_error::kCallNotImplemented, "This function is not supported on this system."},
    {service_error::kInvalidControl, "The requested control is not valid for this service."},
    {service_error::kAlreadyRunning, "An instance of the service is already running."},
    {service_error::kDisabled,
     "The service cannot be started, either because it is disabled or because it has no "
     "enabled devices associated with it."},
    {service_error::kDoesNotExist, "The specified service does not exist as an installed service."},
    {service_error::kCannotAcceptControl, "The service cannot accept control messages at this time."},
    {service_error::kNotActive, "The service has not been started."},
    {service_error::kNoControllerConnection, "The service process could not connect to the service controller."},
    {service_error::kProcessAborted, "The process terminated unexpectedly."},
    {service_error::kExists, "The specified service already exists."},
};

bool setError(uint32_t* error, uint32_t code)
{
    if (error)
        *error = code;
    return code == service_error::kNone;
}

std::string recordFileOf(const std::string& name)
{
    return ServiceRegistry::folderOf(name) + "/record";
}

// A value of a record line must not break the line form.
bool lineSafe(const std::string& text)
{
    return text.find('\n') == std::string::npos && text.find('\0') == std::string::npos;
}

bool writeWhole(const std::string& path, const std::string& text)
{
    // Unique per writer, so two reporting threads never share a temporary.
    static std::atomic<unsigned> counter{0};
    std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
            return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool readLines(const std::string& path, std::vector<std::pair<std::string, std::string>>* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        out->emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

bool parseNumber(const std::string& text, int64_t* out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = value;
    return true;
}

struct StatusField {
    const char* key;
    uint32_t ServiceStatus::*field;
};
constexpr StatusField kStatusFields[] = {
    {"type", &ServiceStatus::serviceType},
    {"state", &ServiceStatus::currentState},
    {"controls", &ServiceStatus::controlsAccepted},
    {"exit", &ServiceStatus::win32ExitCode},
    {"specific", &ServiceStatus::serviceSpecificExitCode},
    {"checkpoint", &ServiceStatus::checkPoint},
    {"waithint", &ServiceStatus::waitHint},
};

constexpr const char* kInstanceKey = "instance";

std::string statusText(const ServiceStatus& status, const std::string& instance)
{
    std::ostringstream out;
    for (const auto& f : kStatusFields)
        out << f.key << '=' << status.*(f.field) << '\n';
    out << "pid=" << status.processId << '\n';
    out << kInstanceKey << '=' << instance << '\n';
    return out.str();
}

// The status and the instance it belongs to.
bool readStatusFile(const std::string& path, ServiceStatus* status, std::string* instance)
{
    std::vector<std::pair<std::string, std::string>> lines;
    if (!readLines(path, &lines))
        return false;
    for (const auto& [key, value] : lines) {
        if (key == kInstanceKey) {
            *instance = value;
            continue;
        }
        int64_t number = 0;
        if (!parseNumber(value, &number))
            continue;
        if (key == "pid") {
            status->processId = number;
            continue;
        }
        for (const auto& f : kStatusFields)
            if (key == f.key && number >= 0 && number <= 0xFFFFFFFFll)
                status->*(f.field) = static_cast<uint32_t>(number);
    }
    return true;
}

std::string recordText(const ServiceRecord& record)
{
    std::ostringstream out;
    out << "name=" << record.name << '\n'
        << "display=" << record.displayName << '\n'
        << "description=" << record.description << '\n'
        << "start=" << static_cast<uint32_t>(record.startType) << '\n'
        << "command=" << record.commandLine << '\n';
    for (const auto& arg : record.arguments)
        out << "arg=" << arg << '\n';
    return out.str();
}

bool fillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to the service's control channel, or -1.
int connectControl(const std::string& name)
{
    sockaddr_un address{};
    if (!fillAddress(ServiceRegistry::controlSocketOf(name), &address))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool processGone(const std::string& name)
{
    int fd = connectControl(name);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

bool sendAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, unsigned char* data, size_t size, int timeoutMs)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Sends one control on a connected channel and reads the dispatcher's
// answer: its handler's result and the status after it.
bool exchangeControl(int fd, uint32_t code, uint32_t eventType, int timeoutMs, uint32_t* result, ServiceStatus* status)
{
    unsigned char request[ServiceDispatcher::kRequestBytes];
    std::memcpy(request, &code, 4);
    std::memcpy(request + 4, &eventType, 4);
    unsigned char reply[ServiceDispatcher::kReplyBytes];
    if (!sendAll(fd, request, sizeof(request)) || !receiveAll(fd, reply, sizeof(reply), timeoutMs))
        return false;
    decodeServiceReply(reply, result, status);
    return true;
}

// Waits until the spawned process's dispatcher answers on the channel, as
// the manager waits for a new service process to connect before its start
// returns: a process that needs long to load does not spend its service's
// start-up time. Ends early when the process is gone (nothing listens any
// more); a process that never runs a dispatcher is left start pending after
// the wait.
void waitForDispatcher(const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDispatcherWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        int fd = connectControl(name);
        if (fd < 0)
            return;
        uint32_t result = 0;
        ServiceStatus status;
        bool answered = exchangeControl(fd, ServiceControlInterrogate, 0, static_cast<int>(left), &result, &status);
        ::close(fd);
        if (answered)
            return;
    }
}

int makeControlListener(const std::string& name)
{
    std::string path = ServiceRegistry::controlSocketOf(name);
    sockaddr_un address{};
    if (!fillAddress(path, &address))
        return -1;
    ::unlink(path.c_str());
    // Not close-on-exec: the spawned service inherits it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The environment of the service: the caller's, with the registry's root,
// the control channel and the instance named, and no stale channel entries.
std::vector<std::string> serviceEnvironment(const std::string& name, const std::string& instance)
{
    return environmentWith({{"ZR_PLATFORM_ROOT", platformRoot()},
                            {ServiceDispatcher::kControlFdVariable, std::to_string(kControlFd)},
                            {ServiceDispatcher::kNameVariable, name},
                            {ServiceDispatcher::kInstanceVariable, instance}});
}

// Runs in the forked grandchild: only async-signal-safe calls.
[[noreturn]] void execService(int control, int report, int output, char** argv, char** envp)
{
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
        ::dup2(control, kControlFd) < 0) {
        int code = errno;
        (void)!::write(report, &code, sizeof(code));
        ::_exit(127);
    }
    // Nothing of the caller but the channel and the report pipe goes along;
    // the pipe is close-on-exec and tells the caller whether exec worked.
    for (int fd = kControlFd + 1; fd < 1024; ++fd)
        if (fd != report)
            ::close(fd);
    ::execve(argv[0], argv, envp);
    int code = errno;
    (void)!::write(report, &code, sizeof(code));
    ::_exit(127);
}

uint32_t errnoToServiceError(int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return service_error::kFileNotFound;
    case EACCES:
    case EPERM:
        return service_error::kAccessDenied;
    default:
        return service_error::kInvalidParameter;
    }
}

// Reads up to size bytes, until end of file; the count read.
size_t readUpTo(int fd, void* into, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(into);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void closeBoth(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

// Double fork: the service runs in its own session and is nobody's child
// here, so the caller neither waits for it nor gets its signals. The middle
// process reports the service's pid and the service process reports a
// failed exec, each on a pipe of its own: the two run at once, so on one
// pipe a fast failure could come before the pid and be read as part of it.
bool spawnDetached(const ServiceRecord& record, const std::string& instance, int control, int64_t* pid, uint32_t* error)
{
    std::vector<std::string> args = record.arguments;
    std::vector<std::string> env = serviceEnvironment(record.name, instance);
    std::vector<char*> argv = execVector(args);
    std::vector<char*> envp = execVector(env);
    std::string outputPath = ServiceRegistry::folderOf(record.name) + "/output";
    int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int pidReport[2] = {-1, -1};
    int execReport[2] = {-1, -1};
    bool piped = output >= 0 && ::pipe2(pidReport, O_CLOEXEC) == 0;
    if (piped && ::pipe2(execReport, O_CLOEXEC) != 0) {
        closeBoth(pidReport);
        piped = false;
    }
    if (!piped) {
        if (output >= 0)
            ::close(output);
        return setError(error, service_error::kInvalidParameter);
    }
    pid_t first = ::fork();
    if (first == 0) {
        ::close(pidReport[0]);
        ::close(execReport[0]);
        ::setsid();
        pid_t second = ::fork();
        if (second == 0)
            execService(control, execReport[1], output, argv.data(), envp.data());
        int64_t child = second;
        (void)!::write(pidReport[1], &child, sizeof(child));
        ::_exit(second > 0 ? 0 : 1);
    }
    ::close(pidReport[1]);
    ::close(execReport[1]);
    ::close(output);
    if (first < 0) {
        ::close(pidReport[0]);
        ::close(execReport[0]);
        return setError(error, service_error::kInvalidParameter);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) { }
    int64_t child = 0;
    size_t gotPid = readUpTo(pidReport[0], &child, sizeof(child));
    ::close(pidReport[0]);
    // End of file once the service's exec worked (the pipe is close-on-exec)
    // or its process ended; an errno when the exec failed.
    int code = 0;
    size_t gotCode = readUpTo(execReport[0], &code, sizeof(code));
    ::close(execReport[0]);
    if (gotPid < sizeof(child) || child <= 0)
        return setError(error, service_error::kInvalidParameter);
    if (gotCode == sizeof(code))
        return setError(error, errnoToServiceError(code));
    *pid = child;
    return setError(error, service_error::kNone);
}

// Whether the service takes this control in its reported state; the
// manager refuses the others without bothering the service.
uint32_t acceptance(const ServiceStatus& status, uint32_t code)
{
    uint32_t needed = 0;
    if (code == ServiceControlStop)
        needed = kServiceAcceptStop;
    else if (code == ServiceControlPowerEvent)
        needed = kServiceAcceptPowerEvent;
    if (needed == 0 || (status.controlsAccepted & needed) != 0)
        return service_error::kNone;
    return status.currentState == ServiceRunning ? service_error::kInvalidControl : service_error::kCannotAcceptControl;
}

// One line a state entered; the file is the registry's own, never followed
// through a link.
void appendState(const std::string& path, uint32_t state)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = std::string(serviceStateName(state)) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// The service folder held with flock: every writer of the status, in any
// process, takes it (a lock file would outlive the deleted folder).
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            fd = -1;
        }
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd;
};

// Each start makes a new instance of the service, named by a text that its
// process is given; the reports of an instance carry that name. The
// starter's process, the time and a count of its starts tell every start on
// the machine apart.
std::string newInstanceName()
{
    static std::atomic<unsigned> starts{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
        std::to_string(++starts);
}

enum class Instance { Same, New };

// Changes the status of one instance of the service: `change` edits the
// status read (the stopped one when there is none) and answers whether to
// write it. Under the folder's lock, a report of an instance that a later
// start has replaced, or of a service that was deleted, is dropped: a
// process still on its way out after its stop must not make the instance
// started after it look stopped. Instance::New starts a new instance.
bool changeStatus(const std::string& name, const std::string& instance, Instance which,
                  const std::function<bool(ServiceStatus&)>& change)
{
    if (!ServiceRegistry::validName(name) || instance.empty() || !lineSafe(instance))
        return false;
    FolderLock lock(ServiceRegistry::folderOf(name));
    if (!lock.held())
        return false;
    ServiceStatus status;
    std::string current;
    bool known = readStatusFile(ServiceRegistry::statusFileOf(name), &status, &current);
    if (which == Instance::Same && (!known || current != instance))
        return false;
    const uint32_t before = status.currentState;
    if (!change(status))
        return false;
    // The history first: a process that reads the new state from the status
    // file finds it in the history already.
    if (!known || before != status.currentState)
        appendState(ServiceRegistry::statesFileOf(name), status.currentState);
    return writeWhole(ServiceRegistry::statusFileOf(name), statusText(status, instance));
}

bool setStatusOf(const std::string& name, const std::string& instance, Instance which, const ServiceStatus& report)
{
    return changeStatus(name, instance, which, [&](ServiceStatus& status) {
        status = report;
        return true;
    });
}
} // namespace

std::string serviceErrorText(uint32_t code)
{
    for (const auto& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return windowsErrorText(code);
}

const char* serviceStateName(uint32_t state)
{
    for (const auto& entry : kStateNames)
        if (entry.state == state)
            return entry.name;
    return "UNKNOWN";
}

std::string ServiceRegistry::folderOf(const std::string& name)
{
    return platformRoot() + "/services/" + name;
}

std::string ServiceRegistry::statusFileOf(const std::string& name)
{
    return folderOf(name) + "/status";
}

std::string ServiceRegistry::controlSocketOf(const std::string& name)
{
    return folderOf(name) + "/control";
}

std::string ServiceRegistry::statesFileOf(const std::string& name)
{
    return folderOf(name) + "/states";
}

bool ServiceRegistry::openManager(uint32_t* error)
{
    if (::geteuid() != 0 || platformPath("services/").empty())
        return setError(error, service_error::kAccessDenied);
    return setError(error, service_error::kNone);
}

bool ServiceRegistry::validName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..")
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool ServiceRegistry::create(const ServiceRecord& record, uint32_t* error)
{
    if (!validName(record.name) || record.arguments.empty() || record.arguments.front().empty() ||
        !lineSafe(record.displayName) || !lineSafe(record.description) || !lineSafe(record.commandLine))
        return setError(error, service_error::kInvalidParameter);
    for (const auto& arg : record.arguments)
        if (!lineSafe(arg))
            return setError(error, service_error::kInvalidParameter);
    platformPath("services/" + record.name + "/");
    std::string file = recordFileOf(record.name);
    // O_EXCL: of two creators only one gets the record.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return setError(error, errno == EEXIST ? service_error::kExists : service_error::kAccessDenied);
    ::close(fd);
    if (!writeWhole(file, recordText(record))) {
        std::remove(file.c_str());
        return setError(error, service_error::kAccessDenied);
    }
    return setError(error, service_error::kNone);
}

bool ServiceRegistry::read(const std::string& name, ServiceRecord* record, uint32_t* error)
{
    if (!validName(name))
        return setError(error, service_error::kDoesNotExist);
    std::vector<std::pair<std::string, std::string>> lines;
    if (!readLines(recordFileOf(name), &lines))
        return setError(error, service_error::kDoesNotExist);
    ServiceRecord out;
    for (const auto& [key, value] : lines) {
        int64_t number = 0;
        if (key == "name")
            out.name = value;
        else if (key == "display")
            out.displayName = value;
        else if (key == "description")
            out.description = value;
        else if (key == "start" && parseNumber(value, &number))
            out.startType = static_cast<ServiceStartType>(number);
        else if (key == "arg")
            out.arguments.push_back(value);
        else if (key == "command")
            out.commandLine = value;
    }
    if (out.name != name || out.arguments.empty())
        return setError(error, service_error::kDoesNotExist);
    *record = out;
    return setError(error, service_error::kNone);
}

bool ServiceRegistry::setDescription(const std::string& name, const std::string& description, uint32_t* error)
{
    ServiceRecord record;
    if (!read(name, &record, error))
        return false;
    if (!lineSafe(description))
        return setError(error, service_error::kInvalidParameter);
    record.description = description;
    return setError(error,
                    writeWhole(recordFileOf(name), recordText(record)) ? service_error::kNone
                                                                       : service_error::kAccessDenied);
}

bool ServiceRegistry::remove(const std::string& name, uint32_t* error)
{
    ServiceRecord record;
    if (!read(name, &record, error))
        return false;
    std::string folder = folderOf(name);
    for (const char* file : {"/record", "/status", "/output", "/states"})
        std::remove((folder + file).c_str());
    // The control socket stays while a running service still listens on it.
    ::rmdir(folder.c_str());
    return setError(error, service_error::kNone);
}

bool ServiceRegistry::writeStatus(const std::string& name, const std::string& instance, const ServiceStatus& status)
{
    return setStatusOf(name, instance, Instance::Same, status);
}

bool ServiceRegistry::queryStatus(const std::string& name, ServiceStatus* status, uint32_t* error)
{
    ServiceRecord record;
    if (!read(name, &record, error))
        return false;
    ServiceStatus current;
    std::string instance;
    if (!readStatusFile(statusFileOf(name), &current, &instance)) {
        *status = ServiceStatus{};
        return setError(error, service_error::kNone);
    }
    if (current.currentState != ServiceStopped && processGone(name)) {
        current.currentState = ServiceStopped;
        current.controlsAccepted = 0;
        current.checkPoint = 0;
        current.waitHint = 0;
        current.win32ExitCode = service_error::kProcessAborted;
        setStatusOf(name, instance, Instance::Same, current);
    }
    *status = current;
    return setError(error, service_error::kNone);
}

bool ServiceRegistry::start(const std::string& name, uint32_t* error)
{
    ServiceRecord record;
    ServiceStatus current;
    if (!read(name, &record, error) || !queryStatus(name, &current, error))
        return false;
    if (current.currentState != ServiceStopped)
        return setError(error, service_error::kAlreadyRunning);
    if (record.startType == ServiceStartType::Disabled)
        return setError(error, service_error::kDisabled);
    int control = makeControlListener(name);
    if (control < 0)
        return setError(error, service_error::kAccessDenied);
    // Until the process reports for itself, the manager's own report gives
    // it the time a new process takes to reach its dispatcher.
    ServiceStatus pending;
    pending.currentState = ServiceStartPending;
    pending.waitHint = kFirstReportWaitHintMs;
    const std::string instance = newInstanceName();
    setStatusOf(name, instance, Instance::New, pending);
    int64_t pid = 0;
    bool started = spawnDetached(record, instance, control, &pid, error);
    ::close(control);
    if (!started) {
        ::unlink(controlSocketOf(name).c_str());
        ServiceStatus stopped;
        stopped.win32ExitCode = error ? *error : service_error::kFileNotFound;
        setStatusOf(name, instance, Instance::Same, stopped);
        return false;
    }
    // The service may have reported already; only fill in the process.
    changeStatus(name, instance, Instance::Same, [pid](ServiceStatus& status) {
        if (status.processId != 0)
            return false;
        status.processId = pid;
        return true;
    });
    waitForDispatcher(name);
    return true;
}

bool ServiceRegistry::control(const std::string& name, uint32_t code, uint32_t eventType, ServiceStatus* status,
                              uint32_t* error)
{
    ServiceStatus current;
    if (!queryStatus(name, &current, error))
        return false;
    *status = current;
    if (current.currentState == ServiceStopped)
        return setError(error, service_error::kNotActive);
    if (uint32_t refused = acceptance(current, code); refused != service_error::kNone)
        return setError(error, refused);
    int fd = connectControl(name);
    if (fd < 0)
        return setError(error, service_error::kNotActive);
    uint32_t result = 0;
    bool answered = exchangeControl(fd, code, eventType, kControlReplyTimeoutMs, &result, status);
    ::close(fd);
    if (!answered)
        return setError(error, service_error::kNotActive);
    return setError(error, result);
}

} // namespace platform
