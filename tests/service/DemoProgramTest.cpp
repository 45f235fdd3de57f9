// The demonstration program against a server that makes the engine complain
// on a worker thread and announces a device whose state has the in-use bit
// among others: the complaint shows while the program runs, not at its
// exit, and the device shows in use.

#include "SimHub.h"
#include "SimServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program's standard output and error, as one stream in the order
// written, collected until it exits; killed when it outlives the limit.
class DemoRun {
public:
    DemoRun(uint16_t port, int timeoutSeconds)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        std::string program = testing_support::peerPath("demo/zr-demo");
        std::string portText = std::to_string(port);
        std::string timeoutText = std::to_string(timeoutSeconds);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::dup2(pipeFds[1], 2);
            ::execl(program.c_str(), program.c_str(), "--port", portText.c_str(), "--timeout", timeoutText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        output = pipeFds[0];
    }
    ~DemoRun()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // Reads until the program closes its output; false when the limit came first.
    // `onText` sees the text read so far after every read.
    template <class OnText>
    bool collect(std::chrono::milliseconds limit, OnText onText)
    {
        auto deadline = Clock::now() + limit;
        char buffer[4096];
        while (output >= 0 && Clock::now() < deadline) {
            pollfd ready{output, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0)
                return finish();
            text.append(buffer, static_cast<size_t>(got));
            onText(text);
        }
        return false;
    }

    std::string text;

private:
    bool finish()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return true;
    }

    pid_t pid = -1;
    int output = -1;
};

simserver::SimDevice widget(uint32_t address, uint8_t state)
{
    simserver::SimDevice device;
    device.idVendor = 0x1234;
    device.idProduct = static_cast<uint16_t>(0x5678 + address);
    device.vendor = "Tamsel";
    device.product = "Widget " + std::to_string(address);
    device.address = address;
    device.stateByte = state;
    device.numConfigurations = 1;
    device.numInterfaces = 1;
    device.interfaceClass = 0xFF;
    return device;
}

} // namespace

TEST(DemoProgram, WorkerThreadComplaintsShowAsTheyHappenAndTheInUseBitIsRead)
{
    simserver::SimServer server;
    simserver::SimHub hub(server);
    hub.addDevice(widget(7, 1));
    hub.addDevice(widget(8, 3)); // present and in use
    ASSERT_TRUE(server.start());

    DemoRun demo(server.port(), 4);
    bool complained = false;
    bool finished = demo.collect(60s, [&](const std::string& text) {
        // Once the devices are announced, a message of a type the client
        // does not know: its protocol handler thread logs an error.
        if (!complained && text.find("device found: ") != std::string::npos)
            complained = hub.sendRaw(200, {});
    });
    server.stop();
    ASSERT_TRUE(finished) << demo.text;
    ASSERT_TRUE(complained) << demo.text;

    const std::string& out = demo.text;
    size_t complaint = out.find("no handler function for msg 200");
    size_t end = out.find("demo: shut down");
    if (end == std::string::npos)
        end = out.find("demo: shutdown chain");
    ASSERT_NE(complaint, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_LT(complaint, end) << "the complaint waited for the exit:\n" << out;

    auto deviceLine = [&](const std::string& product) {
        size_t at = out.find("\"" + product + "\"");
        if (at == std::string::npos)
            return std::string();
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return out.substr(start, out.find('\n', at) - start);
    };
    std::string used = deviceLine("Widget 8");
    std::string free = deviceLine("Widget 7");
    ASSERT_FALSE(used.empty()) << out;
    ASSERT_FALSE(free.empty()) << out;
    EXPECT_NE(used.find("(in use)"), std::string::npos) << used;
    EXPECT_EQ(free.find("(in use)"), std::string::npos) << free;
}
