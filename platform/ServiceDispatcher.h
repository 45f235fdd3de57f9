#pragma once
// The service process's half of the service manager stand-in: the
// dispatcher (StartServiceCtrlDispatcher), the control handler's
// registration (RegisterServiceCtrlHandlerEx) and status reports
// (SetServiceStatus).
//
// The registry's start hands the process a listening control socket as an
// inherited descriptor and names it and the instance in the environment;
// run takes them over (and out of the environment, so children never see
// them), and the reports carry the instance. Without them the
// process was not started by the registry and run fails with 1063, as the
// dispatcher does on Windows.
//
// run keeps the calling thread: it starts the service main function on a
// thread of its own and answers controls until that function has returned,
// then joins it. A control reaches the handler on the dispatcher's thread;
// SIGTERM arrives there as the stop control and SIGUSR1 as a power event of
// type suspend, so a plain kill ends the service the orderly way.

#include "platform/ServiceRegistry.h"

#include <cstdint>
#include <string>

namespace platform {

using ServiceMainFunction = void (*)();
using ServiceHandlerFunction = uint32_t (*)(uint32_t control, uint32_t eventType, void* eventData, void* context);
using ServiceStatusHandle = uintptr_t;

class ServiceDispatcher {
public:
    static constexpr const char* kControlFdVariable = "ZR_SERVICE_CONTROL_FD";
    static constexpr const char* kNameVariable = "ZR_SERVICE_NAME";
    static constexpr const char* kInstanceVariable = "ZR_SERVICE_INSTANCE";
    // Size of a control request and of its answer on the channel.
    static constexpr size_t kRequestBytes = 8;
    static constexpr size_t kReplyBytes = 4 + 8 * 4;

    // True once the service main function has returned; false at once with
    // *error set when the process has no control channel for that name.
    static bool run(const std::string& serviceName, ServiceMainFunction serviceMain, uint32_t* error);
    // 0 with *error set when no dispatcher runs for that name.
    static ServiceStatusHandle registerHandler(const std::string& serviceName, ServiceHandlerFunction handler,
                                               void* context, uint32_t* error);
    // Records the report and writes it to the service's status file.
    static bool setStatus(ServiceStatusHandle handle, const ServiceStatus& status);
};

// The wire form of a control's answer, shared with the registry.
void encodeServiceReply(uint32_t result, const ServiceStatus& status, unsigned char* out);
void decodeServiceReply(const unsigned char* in, uint32_t* result, ServiceStatus* status);

} // namespace platform
