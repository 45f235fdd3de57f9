// The pipe client against server ends that misbehave: every failure to get a
// whole reply is a failure with its text, and none of them makes it hang.

#include "tests/pipe/PipeTestSupport.h"

namespace {

using namespace pipe_test;

// A server end in this process (so of a trusted owner) that reads one
// request and then does what the case says.
class FakeServer {
public:
    using Behaviour = std::function<void(int client)>;

    FakeServer(const std::string& path, int backlog, Behaviour behaviour) : behaviour(std::move(behaviour))
    {
        ::mkdir(platform::pipeFolderOf(path).c_str(), 0700);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener, backlog), 0);
        if (this->behaviour)
            thread = std::thread([this] { serveOne(); });
    }
    ~FakeServer()
    {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }

private:
    void serveOne()
    {
        if (!readableWithin(listener, 5000))
            return;
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        if (platform::readPipeMessage(client, request, platform::kPipeRequestLimit).status == platform::PipeIo::Ok)
            behaviour(client);
        ::close(client);
    }

    int listener = -1;
    Behaviour behaviour;
    std::thread thread;
};

void sendRaw(int client, const std::string& bytes)
{
    ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

TEST(WindowsIPCClient, AReplyThatIsNotWholeIsAFailureWithItsText)
{
    struct Case {
        const char* name;
        FakeServer::Behaviour behaviour;
        bool ok;
        const char* text; // the reply when ok, else the error
    };
    const Case cases[] = {
        {"whole reply", [](int c) { platform::writePipeMessage(c, "fine"); }, true, "fine"},
        {"closed before replying", [](int) {}, false, "ERROR: IPC client ReadFile failed, error 32 (Broken pipe)"},
        {"half a length", [](int c) { sendRaw(c, std::string("\x05\x00", 2)); }, false,
         "ERROR: IPC client ReadFile failed, error 32 (Broken pipe)"},
        {"half a reply",
         [](int c) {
             sendRaw(c,
                     std::string("\x0a\x00\x00\x00"
                                 "abcde",
                                 9));
         },
         false, "ERROR: IPC client ReadFile failed, error 32 (Broken pipe)"},
        // Announced beyond the limit and then held open: refused from the
        // length, without waiting for the rest.
        {"too long a reply",
         [](int c) {
             sendRaw(c, std::string("\x01\x00\x00\x01", 4));
             readableWithin(c, 3000);
         },
         false, "ERROR: IPC client ReadFile failed, error 90 (Message too long)"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        ::setenv("ZR_PLATFORM_ROOT", dir.path().c_str(), 1);
        FakeServer server(platform::pipeSocketPath(kIpcPipeName), 4, c.behaviour);
        auto start = Clock::now();
        Exchange got = send("VERSION");
        // Below the three seconds a held reply would take.
        EXPECT_LT(msSince(start), 2500) << c.name;
        EXPECT_EQ(got.ok, c.ok) << c.name;
        EXPECT_EQ(c.ok ? got.reply : got.error, c.text) << c.name;
    }
}

TEST(WindowsIPCClient, AServerThatTakesNoConnectionIsBusyForASecondThenTimesOut)
{
    testing_support::TempDir dir;
    ::setenv("ZR_PLATFORM_ROOT", dir.path().c_str(), 1);
    std::string path = platform::pipeSocketPath(kIpcPipeName);
    FakeServer server(path, 0, nullptr);
    // The one place of its queue is taken.
    int filler = rawConnect(path);
    ASSERT_GE(filler, 0);
    auto start = Clock::now();
    Exchange got = send("VERSION");
    long ms = msSince(start);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, WindowsIPCClient::kBusyTimeoutText);
    EXPECT_GE(ms, 1000);
    // Load only lengthens it.
    EXPECT_LT(ms, 20000);
    ::close(filler);
}

} // namespace
