// Bulk transfers through the whole driver path on loopback: the stand-in
// driver (its own process) keeps N requests outstanding to a bound device of
// the simulated server (its own process), each request crossing the driver
// channel, the driver link, the server connection and back. Next to it, the
// same sizes through a bare loopback socket echo with the same number of
// messages in flight.
//
// Counters: requests/s, MB/s (payload bytes per second) and, at N=1, the
// round trip per request in microseconds. Each burst is timed from the
// command that starts it to the reply that reports it finished.

#include "bench/BenchConsoleMain.h"
#include "tests/peers/usbserver/SimSockets.h"
#include "bench/HandOffFloor.h"
#include "tests/core/EndToEndFixture.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace end_to_end;
using simserver::recvAll;
using simserver::sendAll;

namespace {

// The engine with one bound device, made on the first benchmark that needs
// it and kept for the run.
class DriverPath {
public:
    static DriverPath& instance()
    {
        if (!held())
            held().reset(new DriverPath);
        return *held();
    }
    // Ends the engine while the toolkit is still up.
    static void release() { held().reset(); }

    bool ready() const { return local != 0; }

    // Runs one burst; its wall-clock seconds (the two control-socket
    // exchanges included), negative on failure.
    double stream(uint32_t size, int outstanding, int total)
    {
        auto before = stats();
        auto began = std::chrono::steady_clock::now();
        std::string at = std::to_string(local);
        if (!core.driver().ok("STREAM " + at + " 0x81 " + std::to_string(size) + " " + std::to_string(outstanding) +
                              " " + std::to_string(total)))
            return -1;
        uint64_t finished = before["completed"] + before["failed"] + static_cast<uint64_t>(total);
        auto done = core.driver().command("WAIT " + std::to_string(finished) + " 30000", 35000);
        if (done.empty() || done.back().rfind("OK", 0) != 0)
            return -1;
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        auto after = stats();
        return after["failed"] == before["failed"] ? took : -1;
    }

    ~DriverPath()
    {
        core.stopLink();
        core.dropManager();
        hub.reset();
    }

private:
    static std::unique_ptr<DriverPath>& held()
    {
        static std::unique_ptr<DriverPath> path;
        return path;
    }

    DriverPath()
    {
        hub = std::make_unique<HubProcess>(std::vector<std::string>{"--devices", "1", "--lifetime", "900"});
        uint16_t port = hub->waitListening();
        if (port == 0)
            return;
        core.setManualHubs({port});
        core.makeManager();
        if (!ts::pumpUntil([&] { return events.loggedIn("SIM-0001") != 0; }, 10s))
            return;
        uint16_t id = events.loggedIn("SIM-0001");
        if (!ts::pumpUntil([&] { return events.announced(id, 7); }, 5s) || !core.loadLink())
            return;
        core.use(id, 7);
        if (!ts::pumpUntil([&] { return events.bindResult(id, 7) != nullptr; }, 5s) || !core.deviceReady(4))
            return;
        local = 4;
    }

    // The stand-in's STATS line.
    std::map<std::string, uint64_t> stats()
    {
        std::map<std::string, uint64_t> values;
        std::string line = core.driver().text("STATS");
        std::istringstream in(line);
        std::string field;
        while (in >> field) {
            auto eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            values[field.substr(0, eq)] = std::strtoull(field.substr(eq + 1).c_str(), nullptr, 10);
        }
        return values;
    }

    EngineEvents events;
    EngineCore core;
    std::unique_ptr<HubProcess> hub;
    int local = 0;
};

int totalFor(uint32_t size)
{
    return size <= 512 ? 2000 : 500;
}

void report(benchmark::State& state, uint32_t size, int outstanding, double requests, double seconds)
{
    state.counters["requests/s"] = requests / seconds;
    state.counters["MB/s"] = requests * size / seconds / 1e6;
    if (outstanding == 1)
        state.counters["rtt_us"] = seconds / requests * 1e6;
}

void BM_DriverPath(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int outstanding = static_cast<int>(state.range(1));
    DriverPath& path = DriverPath::instance();
    if (!path.ready()) {
        state.SkipWithError("the driver path could not be set up");
        return;
    }
    double requests = 0, seconds = 0;
    for (auto _ : state) {
        const int total = totalFor(size);
        double took = path.stream(size, outstanding, total);
        if (took <= 0) {
            state.SkipWithError("a burst failed");
            return;
        }
        state.SetIterationTime(took);
        requests += total;
        seconds += took;
    }
    report(state, size, outstanding, requests, seconds);
}

// A loopback echo: one thread sends the messages (never more than N ahead of
// the answers), the benchmark thread reads the echoes.
class BareEcho {
public:
    BareEcho()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        echo = std::thread([this] { echoLoop(); });
    }
    ~BareEcho()
    {
        if (client >= 0)
            ::shutdown(client, SHUT_RDWR);
        if (echo.joinable())
            echo.join();
        for (int fd : {client, server, listener})
            if (fd >= 0)
                ::close(fd);
    }
    bool ready() const { return server >= 0; }

    bool run(uint32_t size, int outstanding, int total)
    {
        std::vector<uint8_t> out(size, 0x5A), in(size);
        int credits = outstanding;
        bool failed = false;
        std::mutex m;
        std::condition_variable cv;
        std::thread sender([&] {
            for (int i = 0; i < total && !failed; ++i) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return credits > 0 || failed; });
                    --credits;
                }
                if (!sendAll(client, out.data(), size))
                    failed = true;
            }
        });
        for (int i = 0; i < total && !failed; ++i) {
            if (!recvAll(client, in.data(), size)) {
                failed = true;
            }
            std::lock_guard<std::mutex> lock(m);
            ++credits;
            cv.notify_one();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            cv.notify_one();
        }
        sender.join();
        return !failed;
    }

private:
    void echoLoop()
    {
        std::vector<uint8_t> buffer(256 * 1024);
        for (;;) {
            ssize_t k = ::recv(server, buffer.data(), buffer.size(), 0);
            if (k <= 0 || !sendAll(server, buffer.data(), static_cast<size_t>(k)))
                return;
        }
    }

    int listener = -1;
    int client = -1;
    int server = -1;
    std::thread echo;
};

// Times bursts of `run` (one burst per iteration), each from its start to
// its last answer; false from `run` skips the case with `failure`.
template <class Run>
void timeBursts(benchmark::State& state, uint32_t size, int outstanding, const char* failure, Run run)
{
    double requests = 0, seconds = 0;
    for (auto _ : state) {
        const int total = totalFor(size);
        auto began = std::chrono::steady_clock::now();
        if (!run(total)) {
            state.SkipWithError(failure);
            return;
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(took);
        requests += total;
        seconds += took;
    }
    report(state, size, outstanding, requests, seconds);
}

void BM_BareEcho(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int outstanding = static_cast<int>(state.range(1));
    BareEcho echo;
    if (!echo.ready()) {
        state.SkipWithError("no loopback echo");
        return;
    }
    timeBursts(state, size, outstanding, "the echo failed",
               [&](int total) { return echo.run(size, outstanding, total); });
}

void BM_HandOffFloor(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    bench::HandOffFloor floor(size);
    if (!floor.ready()) {
        state.SkipWithError("the hand-off floor could not be set up");
        return;
    }
    timeBursts(state, size, 1, "a link of the floor broke", [&](int total) { return floor.run(total); });
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {512, 16384})
        for (int outstanding : {1, 4, 16})
            b->Args({size, outstanding});
    // Each burst is long enough on its own; three give a stable figure.
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_DriverPath)->Apply(sizes);
BENCHMARK(BM_BareEcho)->Apply(sizes);
// The floor is a round-trip figure of small messages, one at a time: larger
// ones would weigh its uncompressed copies against the driver path's
// compressed frames.
BENCHMARK(BM_HandOffFloor)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Outside CTest the peers and the stand-in are found from the build tree
// that holds this program (<build>/bench/<program>).
void defaultBuildPaths()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    exe[n] = '\0';
    std::string build(exe);
    for (int up = 0; up < 2; ++up)
        build = build.substr(0, build.find_last_of('/'));
    ::setenv("ZR_BINARY_DIR", build.c_str(), 0);
    ::setenv("ZR_PEER_DIR", (build + "/tests/peers").c_str(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    defaultBuildPaths();
    return benchConsoleMain(argc, argv, [] {
        benchmark::RunSpecifiedBenchmarks();
        DriverPath::release();
        return 0;
    });
}
