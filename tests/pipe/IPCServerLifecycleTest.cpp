// The pipe server's life in this process: start failures with their reason,
// accept errors that pass, and a stop that ends every thread at once and
// answers whatever still waits, with clients connected.

#include "platform/MessagePipeFaultInjector.h"
#include "pipe/IPCRequestFields.h"
#include "tests/pipe/IPCServerFixture.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/contract/PipeTestApplication.h"

#include <sys/syscall.h>

#include <atomic>
#include <future>
#include <set>

namespace {

using namespace pipe_test;
using testing_support::pumpUntil;

// The application's side of a failed use request is checked over the application
// (tests/pipe/application).
using IPCServerLifecycle = IPCServerOver<testing_support::PipeTestApplication>;

TEST_F(IPCServerLifecycle, StopEndsAtOnceWithIdleClientsConnected)
{
    ASSERT_TRUE(server->start()) << server->startError();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        int fd = rawConnect(server->listenPath().utf8_string());
        ASSERT_GE(fd, 0);
        auto reply = std::async(std::launch::async, [fd] { return rawExchange(fd, "VERSION"); });
        pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(reply.get(), "5.1.3");
        idle.push_back(fd);
    }
    // A stop that waited for the idle clients would not end at all.
    auto start = Clock::now();
    server->stop();
    EXPECT_LT(msSince(start), 20000);
    for (int fd : idle) {
        ASSERT_TRUE(readableWithin(fd, 20000));
        std::string reply;
        EXPECT_EQ(platform::readPipeMessage(fd, reply, platform::kPipeReplyLimit).status, platform::PipeIo::Closed);
        ::close(fd);
    }
    // The name is free again.
    EXPECT_EQ(send("VERSION").error, WindowsIPCClient::kNotRunningText);
}

TEST_F(IPCServerLifecycle, StopAnswersRequestsThatWaitForTheMainThreadOrForAnOutcome)
{
    ASSERT_TRUE(server->start()) << server->startError();
    // A connection whose handler is ready, and a request on it that nobody
    // dispatches; another request that has been dispatched and waits for its
    // device.
    const std::set<pid_t> before = testing_support::threadIds();
    int fd = rawConnect(server->listenPath().utf8_string());
    ASSERT_GE(fd, 0);
    auto first = std::async(std::launch::async, [fd] { return rawExchange(fd, "IS SERVICE"); });
    pumpUntil([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    ASSERT_EQ(first.get(), "FALSE");
    // The connection's handler, waiting for its next request.
    pid_t handler = 0;
    ASSERT_TRUE(testing_support::waitUntil([&] {
        handler = testing_support::newThreadBlocked(before, [](const testing_support::BlockedCall& call) {
            return call.number == SYS_poll || call.number == SYS_ppoll;
        });
        return handler != 0;
    }));
    auto dispatched = std::async(std::launch::async, [] { return send("TEST WAIT"); });
    ASSERT_TRUE(pumpUntil([] { return waitsDispatched == 1; }, testing_support::kWaitLimit));
    auto undispatched = std::async(std::launch::async, [fd] { return rawExchange(fd, "VERSION"); });
    // Queued for the main thread once its handler sleeps waiting for the answer.
    ASSERT_TRUE(testing_support::waitUntilBlockedIn(handler, SYS_futex));

    // Neither may wait out the wait for the device.
    auto start = Clock::now();
    server->stop();
    EXPECT_LT(msSince(start), IPCServer::kListenWait.count());
    EXPECT_EQ(undispatched.get(), IPCServer::kStoppingReply);
    Exchange waiting = dispatched.get();
    EXPECT_TRUE(waiting.ok) << waiting.error;
    EXPECT_EQ(waiting.reply, "FAILED");
    EXPECT_LT(msSince(start), IPCServer::kListenWait.count());
    ::close(fd);

    // The request event still queued finds no handler of the old server, and
    // a new server on the same object does not take it for one of its own.
    server.reset();
    server = std::make_unique<WindowsIPCServer>(&application, false);
    ASSERT_TRUE(server->start()) << server->startError();
    EXPECT_EQ(sendPumping("VERSION").reply, "5.1.3");
    server->stop();
}

TEST_F(IPCServerLifecycle, PassingAcceptErrorsAreRetriedAndThePipeStaysOpen)
{
    platform::MessagePipeFaultInjector faults;
    faults.injectAccept(EMFILE, 3);
    testing_support::LogCapture log;
    ASSERT_TRUE(server->start()) << server->startError();
    auto start = Clock::now();
    EXPECT_EQ(sendPumping("VERSION").reply, "5.1.3");
    // Three short back-offs, not the longest ones.
    EXPECT_LT(msSince(start), 10000);
    EXPECT_GE(faults.acceptCalls(), 4);
    EXPECT_EQ(log.count("IPC ConnectNamedPipe, error 24 (Too many open files)"), 1u);
    server->stop();
}

TEST_F(IPCServerLifecycle, StartFailsWithItsReasonWhenTheRuleOrTheNameCannotBeHad)
{
    std::string path = platform::pipeSocketPath(kIpcPipeName);
    std::string folder = platform::pipeFolderOf(path);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"folder of another uid",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ::chown(folder.c_str(), kOtherUid, kOtherGid);
         },
         "belongs to uid 65534"},
        {"a file in the socket's place",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
         },
         "exists and is not a socket"},
    };
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        ::unlink((path + ".lock").c_str());
        ::rmdir(folder.c_str());
        c.prepare();
        testing_support::LogCapture log;
        WindowsIPCServer failing(&application, false);
        EXPECT_FALSE(failing.start()) << c.name;
        EXPECT_NE(failing.startError().utf8_string().find(c.reason), std::string::npos)
            << c.name << ": " << failing.startError();
        EXPECT_TRUE(log.contains("Create pipe failed, error")) << c.name;
        failing.stop();
    }
    ::unlink(path.c_str());
    ::chown(folder.c_str(), 0, 0);
}

} // namespace
