#pragma once
// The service unit's management half, run by the one-shot actions of the
// command line: installing, removing, starting and stopping the service
// through the platform layer's service registry. Every text goes out
// through the application's response output; each answers whether it
// succeeded.

#include <cstdint>
#include <string>
#include <vector>

class LocalApplication;

enum class ServiceInstall {
    Failed,
    Created,
    // The service was there already: nothing was changed, nothing printed.
    Existed,
};

// Creates the service when it does not exist. The service runs as root, so
// it is given its own configuration (a copy of the chosen one, when one was
// chosen) and its own log file, in the registry's root-owned folder.
ServiceInstall installService(LocalApplication& app);
// Deletes the service (a missing one is a silent success); does not stop it.
bool removeService(LocalApplication& app);
// Starts the service and waits until it runs.
bool startService(LocalApplication& app);
// Stops the service and waits until it has stopped; true also when it was
// stopped already.
bool stopService(LocalApplication& app);

// How long the waits sleep between polls: a tenth of the service's wait
// hint, at least one second and at most ten.
uint32_t serviceWaitInterval(uint32_t waitHint);

// The registered command line as a person reads it: the program and the
// log and configuration values in double quotes.
std::string serviceCommandLineText(const std::vector<std::string>& arguments);

// Where the installed service keeps its configuration and its log.
std::string serviceConfigPath();
std::string serviceLogPath();
