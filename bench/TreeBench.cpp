// The main window's tree under the engine's events, on a private X server:
// 50 servers with 16 devices each posted as events and built into the
// shown tree (goal: within 100 ms), and a later change of one device shown
// (goal: within 2 ms), for 1, 10 and 50 servers, so that it shows whether the
// work per event grows with the number of servers. Beside them, the bare
// cost of posting and delivering as many events to a handler that does
// nothing.
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/GUIController.h"
#include "tests/gui/TreeEventBuilders.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <cstdio>
#include <memory>

using namespace tree_test;

namespace {
constexpr int kServers = 50;
constexpr int kDevicesPerServer = 16;

void postTree(int servers)
{
    for (int s = 1; s <= servers; ++s) {
        const auto id = static_cast<uint16_t>(s);
        postEvent<EVT_ID_CONNECTION_EVENT>(
            appObject(), connection(id, ConnectionEvent::StateConnected, wxString::Format("Hub %03d", s)));
        for (uint32_t a = 1; a <= kDevicesPerServer; ++a)
            postEvent<EVT_ID_DEVICE_EVENT>(
                appObject(), device(id, a, wxString::Format("Device %02u", a), static_cast<uint8_t>(a % 15)));
    }
}

// Delivers what is queued and paints the tree.
void deliverAndPaint(GUIController& window)
{
    wxTheApp->ProcessPendingEvents();
    window.tree()->Update();
}

struct ShownWindow {
    testing_support::InMemoryApplication app;
    std::unique_ptr<GUIController> window;
    ShownWindow()
    {
        window = std::make_unique<GUIController>("", &app, false);
        window->frame()->Show();
        wxTheApp->Yield(true);
    }
    ~ShownWindow()
    {
        window->shutdown();
        window.reset();
        wxTheApp->Yield(true);
    }
};

void BM_BuildWholeTree(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<ShownWindow>();
        state.ResumeTiming();
        postTree(kServers);
        deliverAndPaint(*shown->window);
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kServers * (kDevicesPerServer + 1);
}

void BM_DeviceChange(benchmark::State& state)
{
    const int servers = static_cast<int>(state.range(0));
    ShownWindow shown;
    postTree(servers);
    deliverAndPaint(*shown.window);
    // A device of the middle server, bound and released in turn.
    DeviceEvent free = device(static_cast<uint16_t>(servers / 2 + 1), 7, "Device 07", 7);
    DeviceEvent used = inUse(free, true);
    bool bound = false;
    for (auto _ : state) {
        bound = !bound;
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), bound ? used : free);
        deliverAndPaint(*shown.window);
    }
}

// One server announcing many devices, as a hostile or very large server
// may, with names in falling order (each new one sorts first), until the
// tree is painted: all at once (BM_DeviceBurst), or one by one, each
// delivered before the next comes (BM_DeviceTrickle: a stream that the
// main thread keeps up with, each event a batch of its own). Beside them
// (BM_BareDeviceBurst) the bare cost of the same events; all three should
// grow alike, linearly in the number of devices.
void announceDevices(benchmark::State& state, bool oneByOne)
{
    const auto devices = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<ShownWindow>();
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), connection(1, ConnectionEvent::StateConnected, "Hub"));
        deliverAndPaint(*shown->window);
        state.ResumeTiming();
        for (uint32_t a = 1; a <= devices; ++a) {
            postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device(1, a, wxString::Format("Device %06u", devices - a), 8));
            if (oneByOne)
                wxTheApp->ProcessPendingEvents();
        }
        deliverAndPaint(*shown->window);
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
    state.counters["devices"] = static_cast<double>(devices);
}

void BM_DeviceBurst(benchmark::State& state)
{
    announceDevices(state, false);
}

void BM_DeviceTrickle(benchmark::State& state)
{
    announceDevices(state, true);
}

// The same number of events to a handler that does nothing.
struct NoOpHandler : wxEvtHandler {
    void handle(wxThreadEvent& event) { benchmark::DoNotOptimize(event.GetId()); }
};

void bareEvents(benchmark::State& state, int servers, int devices)
{
    NoOpHandler sink;
    appObject()->Bind(wxEVT_THREAD, &NoOpHandler::handle, &sink);
    for (auto _ : state) {
        for (int s = 0; s < servers; ++s) {
            postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), connection(1, 1, "Hub"));
            for (int d = 0; d < devices; ++d)
                postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device(1, 1, "Device"));
        }
        wxTheApp->ProcessPendingEvents();
    }
    appObject()->Unbind(wxEVT_THREAD, &NoOpHandler::handle, &sink);
}

void BM_BareEventsOfWholeTree(benchmark::State& state)
{
    bareEvents(state, kServers, kDevicesPerServer);
}

void BM_BareDeviceBurst(benchmark::State& state)
{
    bareEvents(state, 1, static_cast<int>(state.range(0)));
}

void BM_BareOneDeviceEvent(benchmark::State& state)
{
    NoOpHandler sink;
    appObject()->Bind(wxEVT_THREAD, &NoOpHandler::handle, &sink);
    const DeviceEvent one = device(1, 1, "Device");
    for (auto _ : state) {
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), one);
        wxTheApp->ProcessPendingEvents();
    }
    appObject()->Unbind(wxEVT_THREAD, &NoOpHandler::handle, &sink);
}

BENCHMARK(BM_BareEventsOfWholeTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BuildWholeTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareDeviceBurst)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeviceBurst)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeviceTrickle)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareOneDeviceEvent)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DeviceChange)
    ->Arg(1)
    ->Arg(10)
    ->Arg(kServers)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    testing_support::XvfbServer display;
    if (!display.start()) {
        std::fprintf(stderr, "tree bench: %s\n", display.error().c_str());
        return 2;
    }
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    wxTheApp->CallOnInit();
    {
        std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
        wxEventLoopActivator active(loop.get());
        setLanguage("EN-US");
        benchmark::RunSpecifiedBenchmarks();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
