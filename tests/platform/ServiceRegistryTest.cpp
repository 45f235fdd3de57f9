// The service registry stand-in: records, the detached start with its
// control channel, status queries and the manager's refusals.

#include "platform/ServiceDispatcher.h"
#include "platform/ServiceRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/LeftProcessGuard.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ThreadWaits.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace platform;

namespace {

class RegistryRoot : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1); }
    void TearDown() override
    {
        // A process a case left running ends with the case.
        ServiceStatus status;
        uint32_t error = 0;
        if (ServiceRegistry::queryStatus("sleeper", &status, &error) && status.processId > 0 &&
            status.currentState != ServiceStopped)
            ::kill(static_cast<pid_t>(status.processId), SIGKILL);
    }

    static ServiceRecord record(const std::string& name, std::vector<std::string> args)
    {
        ServiceRecord r;
        r.name = name;
        r.displayName = "Display " + name;
        r.description = "described";
        r.startType = ServiceStartType::Automatic;
        r.arguments = std::move(args);
        return r;
    }

    testing_support::TempDir dir;
};

} // namespace

TEST_F(RegistryRoot, RecordsAreCreatedOnceReadBackAndDeleted)
{
    uint32_t error = 0;
    ServiceRecord created = record("svc", {"/bin/true", "-n", "--log=a b"});
    created.commandLine = "\"/bin/true\" -n --log=\"a b\"";
    ASSERT_TRUE(ServiceRegistry::create(created, &error));
    EXPECT_FALSE(ServiceRegistry::create(record("svc", {"/bin/true"}), &error));
    EXPECT_EQ(error, service_error::kExists);

    ServiceRecord back;
    ASSERT_TRUE(ServiceRegistry::read("svc", &back, &error));
    EXPECT_EQ(back.displayName, "Display svc");
    EXPECT_EQ(back.startType, ServiceStartType::Automatic);
    EXPECT_EQ(back.arguments, (std::vector<std::string>{"/bin/true", "-n", "--log=a b"}));
    EXPECT_EQ(back.commandLine, created.commandLine);
    ASSERT_TRUE(ServiceRegistry::setDescription("svc", "Provides things", &error));
    ASSERT_TRUE(ServiceRegistry::read("svc", &back, &error));
    EXPECT_EQ(back.description, "Provides things");

    ServiceStatus status;
    ASSERT_TRUE(ServiceRegistry::queryStatus("svc", &status, &error));
    EXPECT_EQ(status.currentState, ServiceStopped);

    ASSERT_TRUE(ServiceRegistry::remove("svc", &error));
    EXPECT_FALSE(ServiceRegistry::read("svc", &back, &error));
    EXPECT_EQ(error, service_error::kDoesNotExist);
    EXPECT_FALSE(ServiceRegistry::remove("svc", &error));
    EXPECT_EQ(error, service_error::kDoesNotExist);
}

TEST_F(RegistryRoot, RefusesNamesAndValuesThatBreakTheRecord)
{
    uint32_t error = 0;
    for (const std::string& name : std::vector<std::string>{"", "..", "a/b", "with space", std::string(65, 'x')}) {
        EXPECT_FALSE(ServiceRegistry::create(record(name, {"/bin/true"}), &error)) << name;
        EXPECT_EQ(error, service_error::kInvalidParameter);
    }
    EXPECT_FALSE(ServiceRegistry::create(record("svc", {"/bin/true", "two\nlines"}), &error));
    EXPECT_FALSE(ServiceRegistry::create(record("svc", {}), &error));
    EXPECT_EQ(error, service_error::kInvalidParameter);
}

TEST_F(RegistryRoot, StartOfAMissingProgramFailsAndStaysStopped)
{
    uint32_t error = 0;
    ASSERT_TRUE(ServiceRegistry::create(record("svc", {dir.file("no-such-program")}), &error));
    EXPECT_FALSE(ServiceRegistry::start("svc", &error));
    EXPECT_EQ(error, service_error::kFileNotFound);
    ServiceStatus status;
    ASSERT_TRUE(ServiceRegistry::queryStatus("svc", &status, &error));
    EXPECT_EQ(status.currentState, ServiceStopped);
    EXPECT_FALSE(ServiceRegistry::start("nothing", &error));
    EXPECT_EQ(error, service_error::kDoesNotExist);
}

TEST_F(RegistryRoot, AProcessWithoutADispatcherStaysStartPendingUntilItIsGone)
{
    uint32_t error = 0;
    // It outlives the start's wait for a dispatcher.
    ASSERT_TRUE(ServiceRegistry::create(record("sleeper", {"/bin/sleep", "120"}), &error));
    ASSERT_TRUE(ServiceRegistry::start("sleeper", &error)) << error;
    ServiceStatus status;
    ASSERT_TRUE(ServiceRegistry::queryStatus("sleeper", &status, &error));
    EXPECT_EQ(status.currentState, ServiceStartPending);
    ASSERT_GT(status.processId, 0);
    EXPECT_FALSE(ServiceRegistry::start("sleeper", &error));
    EXPECT_EQ(error, service_error::kAlreadyRunning);
    // No controls while start pending: the manager answers for the service.
    EXPECT_FALSE(ServiceRegistry::control("sleeper", ServiceControlStop, 0, &status, &error));
    EXPECT_EQ(error, service_error::kCannotAcceptControl);

    ::kill(static_cast<pid_t>(status.processId), SIGKILL);
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        return ServiceRegistry::queryStatus("sleeper", &status, &error) && status.currentState == ServiceStopped;
    }));
    EXPECT_EQ(status.win32ExitCode, service_error::kProcessAborted);
    EXPECT_FALSE(ServiceRegistry::control("sleeper", ServiceControlStop, 0, &status, &error));
    EXPECT_EQ(error, service_error::kNotActive);
}

TEST_F(RegistryRoot, DispatcherWithoutTheRegistrysChannelFails)
{
    ::unsetenv(ServiceDispatcher::kControlFdVariable);
    uint32_t error = 0;
    EXPECT_FALSE(ServiceDispatcher::run(
        "svc", [] {}, &error));
    EXPECT_EQ(error, service_error::kNoControllerConnection);
    // A channel named for another service, or a descriptor that is no
    // listening socket, is no channel either.
    ::setenv(ServiceDispatcher::kControlFdVariable, "0", 1);
    ::setenv(ServiceDispatcher::kNameVariable, "svc", 1);
    ::setenv(ServiceDispatcher::kInstanceVariable, "1", 1);
    EXPECT_FALSE(ServiceDispatcher::run(
        "svc", [] {}, &error));
    EXPECT_EQ(error, service_error::kNoControllerConnection);
    ::unsetenv(ServiceDispatcher::kControlFdVariable);
    ::unsetenv(ServiceDispatcher::kNameVariable);
    ::unsetenv(ServiceDispatcher::kInstanceVariable);
    EXPECT_EQ(ServiceDispatcher::registerHandler(
                  "svc", [](uint32_t, uint32_t, void*, void*) { return 0u; }, nullptr, &error),
              0u);
}

namespace {

// The service program of the case below: this test program again, started
// by the registry with only the disabled case enabled. What it does is read
// from its environment, which the registry gives it from the starter's:
constexpr const char* kServiceName = "lingerer";
// its first report waits until the process of this id has ended;
constexpr const char* kFirstReportAfterVariable = "ZR_TEST_FIRST_REPORT_AFTER";
// after its stop report it lingers until this file exists, as a process
// still tearing down, then reports stopped once more, as the program's
// service main does once its worker has ended.
constexpr const char* kLingerUntilVariable = "ZR_TEST_LINGER_UNTIL";

struct LingeringService {
    ServiceStatusHandle handle = 0;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopRequested = false;
};

LingeringService& lingering()
{
    static LingeringService s;
    return s;
}

void report(uint32_t state)
{
    ServiceStatus status;
    status.currentState = state;
    status.controlsAccepted = state == ServiceStartPending ? 0 : kServiceAcceptStop;
    ServiceDispatcher::setStatus(lingering().handle, status);
}

uint32_t lingeringHandler(uint32_t control, uint32_t, void*, void*)
{
    if (control != ServiceControlStop)
        return service_error::kCallNotImplemented;
    report(ServiceStopPending);
    std::lock_guard<std::mutex> lock(lingering().mutex);
    lingering().stopRequested = true;
    lingering().stopped.notify_all();
    return service_error::kNone;
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void lingeringMain()
{
    uint32_t error = 0;
    lingering().handle = ServiceDispatcher::registerHandler(kServiceName, lingeringHandler, nullptr, &error);
    ASSERT_NE(lingering().handle, 0u) << error;
    if (const std::string after = environmentValue(kFirstReportAfterVariable); !after.empty()) {
        const auto pid = static_cast<pid_t>(std::atoi(after.c_str()));
        EXPECT_TRUE(testing_support::waitUntil([&] { return testing_support::processEnded(pid); }));
    }
    report(ServiceStartPending);
    report(ServiceRunning);
    {
        std::unique_lock<std::mutex> lock(lingering().mutex);
        lingering().stopped.wait(lock, [] { return lingering().stopRequested; });
    }
    report(ServiceStopped);
    if (const std::string until = environmentValue(kLingerUntilVariable); !until.empty()) {
        EXPECT_TRUE(testing_support::waitUntil([&] { return ::access(until.c_str(), F_OK) == 0; }));
    }
    report(ServiceStopped);
}

bool inState(uint32_t state, ServiceStatus* status)
{
    uint32_t error = 0;
    return ServiceRegistry::queryStatus(kServiceName, status, &error) && status->currentState == state;
}

std::string history()
{
    return testing_support::readFileText(ServiceRegistry::statesFileOf(kServiceName));
}

} // namespace

TEST(DISABLED_LingeringService, RunsAsTheRegistryStartedIt)
{
    uint32_t error = 0;
    EXPECT_TRUE(ServiceDispatcher::run(kServiceName, lingeringMain, &error)) << error;
}

// A restart whose stopped instance is still on its way out: its last report
// comes after the new instance was started, before the new one's first
// report or after it runs. It belongs to an instance the manager has
// replaced and must not make the new one look stopped, not even for a
// while: a start that waits for the new instance would take it for a
// service that stopped at once.
TEST_F(RegistryRoot, AReplacedInstancesLateReportIsNotKept)
{
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    uint32_t error = 0;
    ASSERT_TRUE(ServiceRegistry::create(
        record(kServiceName, {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_LingeringService.*"}),
        &error));
    // The instances carry this program's mark: one that a failed case
    // leaves behind is named and ended with the test.
    ::setenv(testing_support::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    struct Case {
        const char* when;
        bool newInstanceRunsFirst;
    };
    for (const Case& c :
         {Case{"before the new instance's first report", false}, Case{"after the new instance runs", true}}) {
        SCOPED_TRACE(c.when);
        const std::string release = dir.file(std::string("release-") + (c.newInstanceRunsFirst ? "late" : "early"));
        ::setenv(kLingerUntilVariable, release.c_str(), 1);
        ASSERT_TRUE(ServiceRegistry::start(kServiceName, &error)) << error;
        ::unsetenv(kLingerUntilVariable);
        ServiceStatus status;
        ASSERT_TRUE(testing_support::waitUntil([&] { return inState(ServiceRunning, &status); }));
        const auto old = static_cast<pid_t>(status.processId);
        std::remove(ServiceRegistry::statesFileOf(kServiceName).c_str());

        ASSERT_TRUE(ServiceRegistry::control(kServiceName, ServiceControlStop, 0, &status, &error)) << error;
        ASSERT_TRUE(testing_support::waitUntil([&] { return inState(ServiceStopped, &status); }));
        if (!c.newInstanceRunsFirst)
            ::setenv(kFirstReportAfterVariable, std::to_string(old).c_str(), 1);
        ASSERT_TRUE(ServiceRegistry::start(kServiceName, &error)) << error;
        ::unsetenv(kFirstReportAfterVariable);
        ServiceStatus restarted;
        if (c.newInstanceRunsFirst) {
            ASSERT_TRUE(testing_support::waitUntil([&] { return inState(ServiceRunning, &restarted); }));
        }

        std::FILE* file = std::fopen(release.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::processEnded(old); }));
        // As a start waiting for the new instance polls: the first state
        // after start pending is the one it takes.
        ASSERT_TRUE(testing_support::waitUntil([&] { return !inState(ServiceStartPending, &restarted); }));
        EXPECT_EQ(restarted.currentState, ServiceRunning);
        EXPECT_NE(restarted.processId, old);
        EXPECT_EQ(history(), "STOP_PENDING\nSTOPPED\nSTART_PENDING\nRUNNING\n");

        const auto current = static_cast<pid_t>(restarted.processId);
        ASSERT_TRUE(ServiceRegistry::control(kServiceName, ServiceControlStop, 0, &status, &error)) << error;
        ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::processEnded(current); }));
    }
}
