// The service registry stand-in: records, the detached start with its
// control channel, status queries and the manager's refusals.

#include "platform/ServiceDispatcher.h"
#include "platform/ServiceRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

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
    EXPECT_FALSE(ServiceDispatcher::run(
        "svc", [] {}, &error));
    EXPECT_EQ(error, service_error::kNoControllerConnection);
    ::unsetenv(ServiceDispatcher::kControlFdVariable);
    ::unsetenv(ServiceDispatcher::kNameVariable);
    EXPECT_EQ(ServiceDispatcher::registerHandler(
                  "svc", [](uint32_t, uint32_t, void*, void*) { return 0u; }, nullptr, &error),
              0u);
}
