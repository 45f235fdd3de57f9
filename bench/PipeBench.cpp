// The command pipe's cost: a "VERSION" round trip on one persistent
// connection through the whole server (socket, handler thread, dispatch on
// the main thread's event loop, reply), 20 clients at once, and a 1 MiB
// reply, each next to a bare Unix-socket echo that moves messages of the same
// sizes in the same framing. The main thread runs the toolkit's event loop,
// as in the program; the benchmarks run on a thread of their own.
//
// Latency figures: counters median_us and p99_us over the iterations of a
// run; throughput: req_per_s summed over the client threads.

#include "bench/BenchConsoleMain.h"
#include "contract/ThreadEvents.h"
#include "platform/MessagePipe.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/WindowsIPCServer.h"
#include "tests/pipe/PipeTestSupport.h"
#include "tests/support/engine/TestEngine.h"

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both sides of the small-message comparison send these 7 bytes and expect a 5-byte reply.
// latency() compares only the reply's size, so a command reply of another length ends the pipe
// benchmark with an error.
const std::string kRequest = "VERSION";
const std::string kReply = "5.1.3";
constexpr size_t kLargeReply = 1024 * 1024;

wxString largeReply(IPCCommandContext&)
{
    // Built on the first call only, so later samples do not pay for filling the megabyte, just for
    // returning and sending it.
    static const wxString reply(kLargeReply, 'x');
    return reply;
}

// The bare baseline: one thread per connection reads a message and answers
// with a message of the reply's size.
class EchoServer {
public:
    // The stale socket file has to go first, because bind fails on a path that exists. The socket
    // is already listening when the constructor returns, so a client may connect before the
    // acceptor thread has run.
    explicit EchoServer(const std::string& path) : path(path)
    {
        ::unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the field holds leaves the zeroed last byte as the
        // terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed socket() ends here too, since bind then gets descriptor -1.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 64) != 0)
            std::abort();
        acceptor = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the shutdown makes the blocked accept fail, and joining the acceptor
    // means no worker can be added while the list is walked. A worker ends when its client
    // disconnects, so a connection still open would keep the destructor waiting.
    ~EchoServer()
    {
        ::shutdown(listener, SHUT_RDWR);
        acceptor.join();
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& worker : workers)
            worker.join();
        ::close(listener);
        ::unlink(path.c_str());
    }
    const std::string& socketPath() const { return path; }

private:
    void acceptLoop()
    {
        for (;;) {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            // The worker takes the descriptor by value and closes it itself, whether the client
            // hung up or a write failed.
            workers.emplace_back([client] {
                std::string request;
                static const std::string large(kLargeReply, 'x');
                while (platform::readPipeMessage(client, request, platform::kPipeRequestLimit).status ==
                       platform::PipeIo::Ok) {
                    // Both choices are const strings, so this binds to one of them and no megabyte
                    // is copied per reply.
                    const std::string& reply = request == "LARGE" ? large : kReply;
                    if (platform::writePipeMessage(client, reply) != 0)
                        break;
                }
                ::close(client);
            });
        }
    }

    std::string path;
    int listener = -1;
    std::thread acceptor;
    std::mutex mutex;
    std::list<std::thread> workers;
};

struct Fixture {
    std::string pipePath;
    std::unique_ptr<EchoServer> echo;
};
// Set before the benchmark thread starts and cleared after it is joined, so the client threads
// read it without a lock.
Fixture* fixture = nullptr;

bool roundTrip(int fd, const std::string& request, std::string& reply)
{
    return platform::writePipeMessage(fd, request) == 0 &&
        platform::readPipeMessage(fd, reply, platform::kPipeReplyLimit).status == platform::PipeIo::Ok;
}

// Connecting happens before the timed loop, so the samples hold round trips only. The size check
// keeps a short error reply from counting as a fast one.
void latency(benchmark::State& state, const std::string& path, const std::string& request, size_t replySize)
{
    int fd = pipe_test::rawConnect(path);
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> samples;
    // Keeps reallocation of the vector out of the loop for the first 200000 samples.
    samples.reserve(200000);
    std::string reply;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!roundTrip(fd, request, reply) || reply.size() != replySize) {
            state.SkipWithError("round trip failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    // With 200 samples this is index 198, the second largest; with 100 or fewer it is the maximum.
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    // Payload in both directions without the framing: 7 + 5 = 12 bytes for each small round trip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (request.size() + replySize)));
}

// Runs once in each client thread, each with its own connection. It takes no samples, so no clock
// reads or sorting burden the rate.
void throughput(benchmark::State& state, const std::string& path)
{
    int fd = pipe_test::rawConnect(path);
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    std::string reply;
    for (auto _ : state)
        if (!roundTrip(fd, kRequest, reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    ::close(fd);
    state.counters["req_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BareEchoRoundTrip(benchmark::State& state)
{
    latency(state, fixture->echo->socketPath(), kRequest, kReply.size());
}
void BM_PipeVersionRoundTrip(benchmark::State& state)
{
    latency(state, fixture->pipePath, kRequest, kReply.size());
}
void BM_BareEchoTwentyClients(benchmark::State& state)
{
    throughput(state, fixture->echo->socketPath());
}
void BM_PipeTwentyClients(benchmark::State& state)
{
    throughput(state, fixture->pipePath);
}
void BM_BareEchoMiBReply(benchmark::State& state)
{
    latency(state, fixture->echo->socketPath(), "LARGE", kLargeReply);
}
void BM_PipeMiBReply(benchmark::State& state)
{
    // The name must match the command that main registers.
    latency(state, fixture->pipePath, "BENCH LARGE", kLargeReply);
}

// Most of a round trip is spent waiting for the other side, which this thread's CPU time would
// miss; wall time therefore decides the iteration count.
BENCHMARK(BM_BareEchoRoundTrip)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PipeVersionRoundTrip)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareEchoTwentyClients)->Threads(20)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PipeTwentyClients)->Threads(20)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareEchoMiBReply)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PipeMiBReply)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchConsoleMain(argc, argv, [] {
        testing_support::TestEngine engine;
        WindowsIPCServer server(&engine, false);
        server.addCommand({"BENCH LARGE", largeReply});
        if (!server.start()) {
            wxLogError("%s", server.startError());
            return 2;
        }
        // Declared after the engine, so the echo server is destroyed, and its socket unlinked,
        // while the engine still exists.
        Fixture shared;
        shared.pipePath = server.listenPath().utf8_string();
        shared.echo = std::make_unique<EchoServer>(engine.folder().file("echo.sock"));
        fixture = &shared;

        // The console application's own loop, as the service runs it.
        std::unique_ptr<wxEventLoopBase> loop(appObject()->GetTraits()->CreateEventLoop());
        wxEventLoopActivator active(loop.get());
        // The benchmarks block their thread while the main thread dispatches their commands. The
        // exit is queued to the main thread, so it is not lost even if the benchmarks finish
        // before the loop runs.
        std::thread runner([&loop] {
            benchmark::RunSpecifiedBenchmarks();
            appObject()->CallAfter([&loop] { loop->ScheduleExit(); });
        });
        loop->Run();
        // Once joined, no benchmark uses the server or the fixture, so both can be taken down.
        runner.join();
        server.stop();
        fixture = nullptr;
        return 0;
    });
}
