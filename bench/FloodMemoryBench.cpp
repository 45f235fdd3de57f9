// The client's memory while four servers flood it at once, each with small
// LZ4 frames that decode to the largest messages for a bound device whose
// driver takes nothing, beside the same four servers idle. The figure is
// the process's peak resident size during each run (the high-water mark is
// reset before it), with the allocator settled as the program settles it.
//
//   build/bench/bench_FloodMemoryBench

#include "bench/BenchConsoleMain.h"
#include "tests/core/HostileSessionFixture.h"

#include "core/wire/MessageTypes.h"
#include "platform/FreedMemory.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hostile_test;

constexpr int kServers = 4;
constexpr size_t kFramesEach = 200;

// The process's peak resident size since the last reset, in KiB.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Four servers logged in over loopback, each with a bound device 0; with
// `flood`, each sends its frames and the run lasts until every connection
// has closed (the driver's queue and the receive queues stop at their caps).
void run(benchmark::State& state, bool flood)
{
    const uint32_t payload = simserver::kFrameLimit - static_cast<uint32_t>(simserver::kHeaderSize);
    const std::vector<uint8_t> frame = simserver::inflatingFrame(MSG_CTRL_ACK, 0, payload);
    long peak = 0;
    for (auto _ : state) {
        ts::CoreTestApplication engine;
        StuckLink link(&engine);
        engine.clientDriver.store(&link);
        std::vector<std::unique_ptr<HostileSession>> sessions;
        for (int i = 0; i < kServers; ++i) {
            sessions.push_back(std::make_unique<HostileSession>(engine, static_cast<uint16_t>(5 + i)));
            link.compressAddress(0, sessions.back()->id);
            if (!sessions.back()->open()) {
                state.SkipWithError("a simulated server did not log the client in");
                return;
            }
        }
        resetPeak();
        std::vector<std::unique_ptr<simserver::HostileFlood>> floods;
        if (flood) {
            for (auto& session : sessions)
                floods.push_back(std::make_unique<simserver::HostileFlood>(session->server, frame, kFramesEach));
            ts::pumpUntil(
                [&] {
                    for (auto& session : sessions)
                        if (!session->closed())
                            return false;
                    return true;
                },
                std::chrono::seconds(60));
        } else {
            ts::pumpFor(std::chrono::seconds(2));
        }
        peak = std::max(peak, peakResidentKiB());
        for (auto& session : sessions)
            session->close();
        for (auto& f : floods)
            f->stop();
        engine.clientDriver.store(nullptr);
    }
    state.counters["peak_resident_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_FourFloodingServers(benchmark::State& state)
{
    run(state, true);
}

// The baseline: the same four connections, nothing sent.
void BM_FourIdleServers(benchmark::State& state)
{
    run(state, false);
}

BENCHMARK(BM_FourIdleServers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourFloodingServers)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    platform::settleAllocator();
    return benchConsoleMain(argc, argv, [] {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    });
}
