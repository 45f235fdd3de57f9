/*
 * Brackets one benchmark run between start-up and shutdown of the toolkit and the benchmark
 * library, holding the callback's result until both are down.
 */
#include "bench/BenchConsoleMain.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {
class BenchConsoleApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
};
} // namespace

int benchConsoleMain(int argc, char** argv, const std::function<int()>& run)
{
    // Must precede wxEntryStart, which would otherwise create an application object of its own.
    wxApp::SetInstance(new BenchConsoleApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    // Only failures are worth printing among the benchmark's figures.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int result = run();
    benchmark::Shutdown();
    wxEntryCleanup();
    return result;
}
