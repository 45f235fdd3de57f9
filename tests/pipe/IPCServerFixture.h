#pragma once
// The pipe server of the lifecycle tests over the application a test
// names (the pipe's own test application, or the engine where the engine's
// side is checked): its pipe in the application's folder, and a "TEST WAIT"
// command that registers a wait for device 1 of connection 1.

#include "pipe/IPCCommandTable.h"
#include "pipe/PipeRequest.h"
#include "pipe/WindowsIPCServer.h"
#include "tests/pipe/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace pipe_test {

// How many "TEST WAIT" requests the main thread has dispatched: once one
// has, its wait for the device is registered.
inline std::atomic<int> waitsDispatched{0};

inline wxString waitForDevice(IPCCommandContext& c)
{
    c.pending.waitUntil(PipeRequest::UntilInUse, 1, 1);
    ++waitsDispatched;
    return "OK";
}

template <class App>
class IPCServerOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(application.folder().path().c_str(), 0755);
        waitsDispatched = 0;
        server = std::make_unique<WindowsIPCServer>(&application, false);
        server->addCommand({"TEST WAIT", waitForDevice});
    }

    // Sends on another thread while this one runs the main loop's share.
    Exchange sendPumping(const std::string& request)
    {
        auto reply = std::async(std::launch::async, [request] { return send(request); });
        testing_support::pumpUntil(
            [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return reply.get();
    }

    App application;
    std::unique_ptr<WindowsIPCServer> server;
};

} // namespace pipe_test
