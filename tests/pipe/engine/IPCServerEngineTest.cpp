// The pipe server over the engine: a use request that the engine's device
// use ends before it reaches a server answers the pipe's wait for it.

#include "tests/pipe/IPCServerFixture.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/engine/TestEngine.h"

#include <future>

namespace {

using namespace pipe_test;
using testing_support::pumpUntil;

using IPCServerLifecycle = IPCServerOver<testing_support::TestEngine>;

// A use request that ends before it reaches the server (the driver link
// could not be loaded) answers the request that waits for that device at
// once; one for another device leaves the wait alone.
TEST_F(IPCServerLifecycle, UseThatEndsBeforeTheServerAnswersTheWaitAtOnce)
{
    ASSERT_EQ(application.deviceUse.useRequestListener, server.get());
    ASSERT_TRUE(server->start()) << server->startError();
    auto waiting = std::async(std::launch::async, [] { return send("TEST WAIT"); });
    // The wait is registered once dispatched; whether its thread sleeps in it
    // yet or not, the failure ends it.
    ASSERT_TRUE(pumpUntil([] { return waitsDispatched == 1; }, testing_support::kWaitLimit));
    application.deviceUse.useRequestListener->useRequestFailed(2, 1);
    application.deviceUse.useRequestListener->useRequestFailed(1, 2);
    auto start = Clock::now();
    application.deviceUse.useRequestListener->useRequestFailed(1, 1);
    pumpUntil([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    Exchange answered = waiting.get();
    EXPECT_LT(msSince(start), IPCServer::kListenWait.count()) << "answered before the wait would have run out";
    EXPECT_TRUE(answered.ok) << answered.error;
    EXPECT_EQ(answered.reply, "FAILED");
    server->stop();
    server.reset();
    EXPECT_EQ(application.deviceUse.useRequestListener, nullptr);
}

} // namespace
