// Bulk transfers through the whole driver path on loopback: the stand-in
// driver (its own process) keeps N requests outstanding to a bound device of
// the simulated server (its own process), each request crossing the driver
// channel, the driver link, the server connection and back. Its yardsticks
// run in the same rounds: the same sizes through a bare loopback socket echo
// with the same number of messages in flight, and, for one small message at
// a time, the hand-off floor (HandOffFloor.h).
//
// Counters, each the median over the rounds with its quartiles (_q1, _q3):
// path_MB/s and echo_MB/s (payload bytes per second), path/echo (the driver
// path's throughput as a share of the echo's, taken per round); at N=1 the
// round trips path_rtt_us and echo_rtt_us; at 512 bytes and N=1 floor_rtt_us
// and path-floor_us (what the driver path's round trip takes beyond the
// floor's). "load" is the one-minute load average around the case. A burst
// is timed from the command that starts it to the reply that reports it
// finished.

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

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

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

// One case of the driver path next to its yardsticks, measured in rounds:
// each round runs one burst through the driver path, one through the bare
// echo and (one request at a time, small messages) one through the hand-off
// floor, back to back, so that every ratio compares bursts made under the
// same load. The figures are medians over the rounds with their spread.
struct Samples {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double quantile(double q) const
    {
        if (values.empty())
            return 0;
        std::vector<double> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        const double at = q * static_cast<double>(sorted.size() - 1);
        const auto low = static_cast<size_t>(at);
        const size_t high = std::min(low + 1, sorted.size() - 1);
        return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
    }
    double median() const { return quantile(0.5); }
};

// The median under `name`, and the quartiles around it as the spread.
void reportSamples(benchmark::State& state, const std::string& name, const Samples& samples)
{
    state.counters[name] = samples.median();
    state.counters[name + "_q1"] = samples.quantile(0.25);
    state.counters[name + "_q3"] = samples.quantile(0.75);
}

double loadAverage()
{
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

int burstLength(uint32_t size)
{
    return size <= 512 ? 1000 : 500;
}

// Rounds per case: enough for a median and quartiles that one disturbed
// burst does not move.
constexpr int kRounds = 21;

double timed(const std::function<bool()>& run)
{
    auto began = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_DriverPathAgainstEcho(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int outstanding = static_cast<int>(state.range(1));
    const int total = burstLength(size);
    DriverPath& path = DriverPath::instance();
    BareEcho echo;
    // The floor is a round-trip figure of small messages, one at a time:
    // larger ones would weigh its uncompressed copies against the driver
    // path's compressed frames.
    std::unique_ptr<bench::HandOffFloor> floor;
    if (outstanding == 1 && size <= 512)
        floor = std::make_unique<bench::HandOffFloor>(size);
    if (!path.ready() || !echo.ready() || (floor && !floor->ready())) {
        state.SkipWithError("the driver path or a yardstick could not be set up");
        return;
    }
    const double loadBefore = loadAverage();
    Samples pathRate, echoRate, ratio, pathRtt, echoRtt, floorRtt, overFloor;
    for (auto _ : state) {
        const double tookEcho = timed([&] { return echo.run(size, outstanding, total); });
        const double tookPath = path.stream(size, outstanding, total);
        const double tookFloor = floor ? timed([&] { return floor->run(total); }) : 0;
        if (tookEcho <= 0 || tookPath <= 0 || tookFloor < 0) {
            state.SkipWithError("a burst failed");
            return;
        }
        state.SetIterationTime(tookPath);
        const double bytes = static_cast<double>(total) * size;
        pathRate.add(bytes / tookPath / 1e6);
        echoRate.add(bytes / tookEcho / 1e6);
        ratio.add(tookEcho / tookPath);
        if (outstanding == 1) {
            pathRtt.add(tookPath / total * 1e6);
            echoRtt.add(tookEcho / total * 1e6);
        }
        if (floor) {
            floorRtt.add(tookFloor / total * 1e6);
            overFloor.add((tookPath - tookFloor) / total * 1e6);
        }
    }
    reportSamples(state, "path_MB/s", pathRate);
    reportSamples(state, "echo_MB/s", echoRate);
    reportSamples(state, "path/echo", ratio);
    if (outstanding == 1) {
        reportSamples(state, "path_rtt_us", pathRtt);
        reportSamples(state, "echo_rtt_us", echoRtt);
    }
    if (floor) {
        reportSamples(state, "floor_rtt_us", floorRtt);
        reportSamples(state, "path-floor_us", overFloor);
    }
    state.counters["load"] = std::max(loadBefore, loadAverage());
}

void cases(benchmark::internal::Benchmark* b)
{
    for (int size : {512, 16384})
        for (int outstanding : {1, 4, 16})
            b->Args({size, outstanding});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
}

BENCHMARK(BM_DriverPathAgainstEcho)->Apply(cases);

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
