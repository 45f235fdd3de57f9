#pragma once
// The stand-in for the service control manager's records: one folder per
// service under services/<name>/ in the platform root, holding
//   record   what create wrote: display name, description, start type and
//            the argument vector that start runs
//   status   the service's last status report (written by the service
//            process through ServiceDispatcher, and by start when it spawns)
//            and the instance it belongs to
//   control  the control channel: a listening Unix socket that start makes
//            and hands to the process it spawns (ServiceDispatcher)
//   output   standard output and error of the service process
//   states   every state the service entered, one name a line, in order
//            (the manager's own log of state changes)
//
// start runs the recorded argument vector as a detached process (its own
// session, reparented away from the caller) with the control channel as an
// inherited descriptor; a process started any other way has none, and its
// dispatcher fails as on Windows. Controls travel over that channel and are
// answered with the handler's result and the status after it.
//
// Every start makes a new instance of the service and names it to the
// process it spawns; the process's reports carry that name, and a report of
// an instance that a later start has replaced is dropped, as the manager
// takes no report through the status handle of a process it has replaced. A
// stopped process still on its way out (its last report comes after its
// stop report, when its worker has ended) thus cannot make the instance
// that a restart started after it look stopped.
//
// Failures give the Windows error codes the callers test (1060 no such
// service, 1073 exists, 1056 running, 1062 not active, 1061 cannot accept
// the control now, 1052 control not accepted, 120 not implemented).

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum ServiceState : uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
};

enum ServiceControlCode : uint32_t {
    ServiceControlStop = 1,
    ServiceControlInterrogate = 4,
    ServiceControlPowerEvent = 13,
};

// Bits of ServiceStatus::controlsAccepted.
constexpr uint32_t kServiceAcceptStop = 0x1;
constexpr uint32_t kServiceAcceptPowerEvent = 0x40;
// The power event type of a suspend of the computer.
constexpr uint32_t kPowerEventSuspend = 4;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;

namespace service_error {
constexpr uint32_t kNone = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kCallNotImplemented = 120;
constexpr uint32_t kInvalidControl = 1052;
constexpr uint32_t kAlreadyRunning = 1056;
constexpr uint32_t kDisabled = 1058;
constexpr uint32_t kDoesNotExist = 1060;
constexpr uint32_t kCannotAcceptControl = 1061;
constexpr uint32_t kNotActive = 1062;
constexpr uint32_t kNoControllerConnection = 1063;
constexpr uint32_t kProcessAborted = 1067;
constexpr uint32_t kExists = 1073;
} // namespace service_error

struct ServiceStatus {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t currentState = ServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    int64_t processId = 0;
};

enum class ServiceStartType : uint32_t {
    Automatic = 2,
    Demand = 3,
    Disabled = 4,
};

struct ServiceRecord {
    std::string name;
    std::string displayName;
    std::string description;
    ServiceStartType startType = ServiceStartType::Demand;
    std::vector<std::string> arguments; // program first
    // The command line as a person reads it (shown, never run).
    std::string commandLine;
};

// The system's text of an error code of the manager (falls back on the
// device layer's table for the general codes).
std::string serviceErrorText(uint32_t code);

// The text of a state ("RUNNING"); "UNKNOWN" for a number that names none.
const char* serviceStateName(uint32_t state);

class ServiceRegistry {
public:
    // Longest service name; names are letters, digits, '-', '_' and '.'.
    static constexpr size_t kMaxNameLength = 64;

    // Opening the manager: managing services takes root's rights; 5 (access
    // denied) otherwise, or when the registry's folder is refused.
    static bool openManager(uint32_t* error);

    static bool create(const ServiceRecord& record, uint32_t* error);
    static bool read(const std::string& name, ServiceRecord* record, uint32_t* error);
    static bool setDescription(const std::string& name, const std::string& description, uint32_t* error);
    // Deletes the record; a running service goes on, and its later reports
    // are no longer kept.
    static bool remove(const std::string& name, uint32_t* error);

    // Spawns the recorded argument vector; true once the program runs and
    // its dispatcher answers (or it is gone, or it has not reached one in
    // the manager's wait: it then stays start pending).
    static bool start(const std::string& name, uint32_t* error);
    // Sends one control and gives the status after the handler ran.
    static bool control(const std::string& name, uint32_t code, uint32_t eventType, ServiceStatus* status,
                        uint32_t* error);
    // The last reported status; a service whose process is gone without
    // reporting stopped shows stopped with exit code 1067.
    static bool queryStatus(const std::string& name, ServiceStatus* status, uint32_t* error);

    // Files of a service under the root.
    static std::string folderOf(const std::string& name);
    static std::string statusFileOf(const std::string& name);
    static std::string controlSocketOf(const std::string& name);
    static std::string statesFileOf(const std::string& name);
    static bool validName(const std::string& name);

    // Writes the report of one instance whole (used by the service
    // process); false, and nothing kept, when the service was deleted or a
    // later start has replaced that instance.
    static bool writeStatus(const std::string& name, const std::string& instance, const ServiceStatus& status);
};

} // namespace platform
