// zr-service: creates, starts, stops, queries, controls and deletes the
// records of the platform layer's service registry, as the system's service
// tool does for the service manager.
//
//   zr-service create <name> [--display TEXT] [--description TEXT]
//                            [--start auto|demand] -- <program> [arguments...]
//   zr-service start <name> [--wait SECONDS]    waits until running
//   zr-service stop <name> [--wait SECONDS]     waits until stopped
//   zr-service status <name>
//   zr-service config <name>                    the record: display name,
//                                               start type, command line and
//                                               one "arg:" line per argument
//   zr-service control <name> <code> [event type]
//   zr-service delete <name>
//
// Every state seen while waiting is printed once, as "<name>: <STATE>".
// Exit status 0 on success, 1 on a failure of the registry or the service
// (its Windows error code is printed), 2 on a wrong command line.

#include "platform/ServiceRegistry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::ServiceRegistry;
using platform::ServiceStatus;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultWaitSeconds = 30;
// States are sampled at this interval, so one that lasts less than about 20 ms can pass without
// being printed.
constexpr int kPollMs = 20;

int usage()
{
    std::fprintf(stderr,
                 "usage: zr-service create <name> [--display TEXT] [--description TEXT] [--start auto|demand]"
                 " -- <program> [arguments...]\n"
                 "       zr-service start|stop <name> [--wait SECONDS]\n"
                 "       zr-service status|config|delete <name>\n"
                 "       zr-service control <name> <code> [event type]\n");
    return 2;
}

// Returns 1, the exit status for a failed operation, so commands return its result directly;
// waitFor ignores it and reports false instead.
int failed(const char* what, const std::string& name, uint32_t error)
{
    std::fprintf(stderr, "zr-service: %s %s failed, error %u\n", what, name.c_str(), error);
    return 1;
}

void printStatus(const std::string& name, const ServiceStatus& s)
{
    std::printf("%s: %u %s controls=0x%x exit=%u checkpoint=%u waithint=%u pid=%lld\n", name.c_str(), s.currentState,
                platform::serviceStateName(s.currentState), s.controlsAccepted, s.win32ExitCode, s.checkPoint,
                s.waitHint, static_cast<long long>(s.processId));
}

// Accepts a decimal number that fills the whole text and is at most max; *out is written only on
// success. "12" gives 12, while "12x" and "0x80" fail because strtoul stops at the x.
bool parseUnsigned(const char* text, unsigned long max, unsigned long* out)
{
    // Empty text has to be refused here: strtoul would return 0 with end at the terminator, which
    // the test below takes for a valid 0.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > max)
        return false;
    *out = value;
    return true;
}

// "--wait N" after the name, when given.
bool waitSeconds(int argc, char** argv, int* seconds)
{
    *seconds = kDefaultWaitSeconds;
    // Only two shapes pass: argc 3 keeps the default of 30 seconds, and argc 5 must be --wait and
    // a number up to 3600. A lone --wait makes argc 4 and is refused.
    if (argc == 3)
        return true;
    unsigned long value = 0;
    if (argc != 5 || std::strcmp(argv[3], "--wait") != 0 || !parseUnsigned(argv[4], 3600, &value))
        return false;
    *seconds = static_cast<int>(value);
    return true;
}

// Polls until the state is `until` (true) or stopped / the time is up
// (false); prints each state once as it changes.
bool waitFor(const std::string& name, uint32_t until, int seconds, uint32_t lastPrinted)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        ServiceStatus s;
        uint32_t error = 0;
        // Each round queries before it looks at the clock, so even --wait 0 gets one look at the
        // state and succeeds if the service is already there.
        if (!ServiceRegistry::queryStatus(name, &s, &error)) {
            failed("query", name, error);
            return false;
        }
        if (s.currentState != lastPrinted) {
            std::printf("%s: %s\n", name.c_str(), platform::serviceStateName(s.currentState));
            std::fflush(stdout);
            lastPrinted = s.currentState;
        }
        // The wanted state is tested before the stopped state, which lets commandStop wait for
        // ServiceStopped and get true. For commandStart, a service that stops instead ends the
        // wait at once, not at the deadline.
        if (s.currentState == until)
            return true;
        if (s.currentState == platform::ServiceStopped) {
            if (s.win32ExitCode != 0)
                std::fprintf(stderr, "zr-service: %s stopped with exit code %u\n", name.c_str(), s.win32ExitCode);
            return false;
        }
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "zr-service: %s still %s after %d s\n", name.c_str(),
                         platform::serviceStateName(s.currentState), seconds);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// Collects option pairs up to "--" and takes the rest as the command line. For create foo
// --display Bar -- /opt/foo -x, i goes from 3 to 5, finds "--", and the arguments become /opt/foo
// and -x, program first.
int commandCreate(int argc, char** argv)
{
    platform::ServiceRecord record;
    record.name = argv[2];
    int i = 3;
    // Only option positions are compared with "--", because i moves by two, so the value of an
    // option may itself be "--".
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc)
            return usage();
        std::string option = argv[i];
        std::string value = argv[i + 1];
        if (option == "--display")
            record.displayName = value;
        else if (option == "--description")
            record.description = value;
        else if (option == "--start" && (value == "auto" || value == "demand"))
            record.startType =
                value == "auto" ? platform::ServiceStartType::Automatic : platform::ServiceStartType::Demand;
        else
            return usage();
    }
    // Fails when the loop ran out without meeting "--", and also when "--" is the last word and no
    // program follows.
    if (i >= argc || i + 1 >= argc)
        return usage();
    for (++i; i < argc; ++i)
        record.arguments.push_back(argv[i]);
    if (record.displayName.empty())
        record.displayName = record.name;
    uint32_t error = 0;
    if (!ServiceRegistry::create(record, &error))
        return failed("create", record.name, error);
    std::printf("%s: created\n", record.name.c_str());
    return 0;
}

int commandStart(int argc, char** argv)
{
    std::string name = argv[2];
    int seconds = 0;
    if (!waitSeconds(argc, argv, &seconds))
        return usage();
    uint32_t error = 0;
    if (!ServiceRegistry::start(name, &error))
        return failed("start", name, error);
    // The last printed state starts as 0, which is no Windows service state, so the first state
    // read is printed even if the service is already running.
    return waitFor(name, platform::ServiceRunning, seconds, 0) ? 0 : 1;
}

int commandStop(int argc, char** argv)
{
    std::string name = argv[2];
    int seconds = 0;
    if (!waitSeconds(argc, argv, &seconds))
        return usage();
    ServiceStatus s;
    uint32_t error = 0;
    if (!ServiceRegistry::control(name, platform::ServiceControlStop, 0, &s, &error)) {
        // A service that is not active has already reached what stop wants, so this error prints
        // the stopped state and counts as success.
        if (error == platform::service_error::kNotActive) {
            std::printf("%s: %s\n", name.c_str(), platform::serviceStateName(platform::ServiceStopped));
            return 0;
        }
        return failed("stop", name, error);
    }
    // The answer carries the state the handler reported (stop pending).
    std::printf("%s: %s\n", name.c_str(), platform::serviceStateName(s.currentState));
    std::fflush(stdout);
    // s.currentState was just printed, so passing it on keeps waitFor from printing the same state
    // a second time.
    return waitFor(name, platform::ServiceStopped, seconds, s.currentState) ? 0 : 1;
}

int commandStatus(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    ServiceStatus s;
    uint32_t error = 0;
    if (!ServiceRegistry::queryStatus(argv[2], &s, &error))
        return failed("query", argv[2], error);
    printStatus(argv[2], s);
    return 0;
}

int commandConfig(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    platform::ServiceRecord record;
    uint32_t error = 0;
    if (!ServiceRegistry::read(argv[2], &record, &error))
        return failed("query", argv[2], error);
    std::printf("display: %s\nstart: %u\ncommand: %s\n", record.displayName.c_str(),
                static_cast<unsigned>(record.startType), record.commandLine.c_str());
    for (const auto& argument : record.arguments)
        std::printf("arg: %s\n", argument.c_str());
    return 0;
}

int commandControl(int argc, char** argv)
{
    // Codes are decimal, and the limit of 0xFFFFFFFF makes the casts to uint32_t below lossless.
    // Without an event type, 0 is passed.
    unsigned long code = 0;
    unsigned long eventType = 0;
    if (argc < 4 || argc > 5 || !parseUnsigned(argv[3], 0xFFFFFFFFul, &code) ||
        (argc == 5 && !parseUnsigned(argv[4], 0xFFFFFFFFul, &eventType)))
        return usage();
    ServiceStatus s;
    uint32_t error = 0;
    if (!ServiceRegistry::control(argv[2], static_cast<uint32_t>(code), static_cast<uint32_t>(eventType), &s, &error))
        return failed("control", argv[2], error);
    printStatus(argv[2], s);
    return 0;
}

int commandDelete(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    uint32_t error = 0;
    if (!ServiceRegistry::remove(argv[2], &error))
        return failed("delete", argv[2], error);
    std::printf("%s: deleted\n", argv[2]);
    return 0;
}

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

// main runs the entry whose name matches exactly; a new command needs an entry here and a line in
// usage().
constexpr Command kCommands[] = {
    {"create", commandCreate}, {"start", commandStart},     {"stop", commandStop},     {"status", commandStatus},
    {"config", commandConfig}, {"control", commandControl}, {"delete", commandDelete},
};

} // namespace

int main(int argc, char** argv)
{
    // commandCreate, commandStart and commandStop read argv[2] before they look at argc, so the
    // presence of a name has to be settled here.
    if (argc < 3)
        return usage();
    for (const auto& command : kCommands)
        if (std::strcmp(argv[1], command.name) == 0)
            return command.run(argc, argv);
    return usage();
}
