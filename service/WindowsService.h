#pragma once
// The service unit at run time: the dispatcher entry, the service main
// function, the worker thread that runs the engine, and the control handler
// that turns the service manager's stop and power requests into thread
// events. The manager is the platform layer's service registry.

#include "foundation/WindowsEventLog.h"

#include <cstdint>
#include <string>

class LocalApplication;

// The service's name, and its display name, which is also the event-log
// source of the program.
inline constexpr const char* kServiceName = "zrclient";
inline constexpr const char* kServiceDisplayName = WindowsEventLog::kEventSource;

// Gives the worker's application object the layers above the engine (the
// program passes attachProgramServices), so that the service unit's run
// time does not reach back into the unit's services.
using ServiceApplicationSetup = void (*)(LocalApplication& application);

// Saves the arguments and the set-up for the worker thread and hands the
// calling thread to the dispatcher; true when the service has ended, false
// when the dispatcher could not start (the process was not started by the
// manager).
bool run(int argc, char** argv, ServiceApplicationSetup setup);
void serviceMain();
uint32_t serviceControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context);
// Fills the status record (controls accepted, check point) and reports it.
void setServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint);
// One error entry in the system's event log; silent when the source cannot
// be registered.
void reportServiceError(const std::string& text);
// One of the fixed error formats with one integer, in at most 255 characters.
std::string formatServiceError(const char* format, long value);
