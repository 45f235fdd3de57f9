// The statistics window fed by real connections: two server connections to
// simulated servers on the loopback address ping once a second, and their
// round trips become the graph's two lines.
#include "LoginScript.h"
#include "SimServer.h"
#include "contract/ThreadEvents.h"
#include "core/session/Connection.h"
#include "core/transport/TCPTransport.h"
#include "gui/stats/LatencyGraph.h"
#include "gui/stats/StatisticsViewer.h"
#include "engine/LocalApplication.h"
#include "payloads/RenameServerPayload.h"
#include "tests/support/engine/EngineHub.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {
// The engine over the test's application object, its configuration and
// platform root in a private folder removed at the end.
class LiveEngine : public LocalApplication {
public:
    LiveEngine() : LocalApplication(appObject()), folder(makeFolder())
    {
        ::setenv("ZR_PLATFORM_ROOT", (folder + "/platform").c_str(), 1);
        configPath = folder + "/zrui-test.ini";
        initializeAndLoadConfig();
    }
    ~LiveEngine() override
    {
        closeConfig();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    static std::string makeFolder()
    {
        char name[] = "/tmp/zr-statistics-XXXXXX";
        const char* made = ::mkdtemp(name);
        return made ? made : "/tmp";
    }
    const std::string folder;
};

constexpr uint16_t kFirstId = 21;
constexpr uint16_t kSecondId = 22;

bool enoughSamples(const LatencyGraph& graph, uint16_t id)
{
    const auto found = graph.series().find(id);
    if (found == graph.series().end())
        return false;
    const auto& samples = found->second.samples;
    return samples[samples.size() - 5] != 0;
}
} // namespace

TEST(StatisticsLive, TwoConnectionsToSimulatedServersDrawTwoLines)
{
    auto engine = std::make_unique<LiveEngine>();
    engine->configWriteInt(cfg::PingInterval.path, 1, true);
    simserver::SimServer first;
    simserver::SimServer second;
    simserver::installLoginScript(first, simserver::LoginBehaviour());
    simserver::installLoginScript(second, simserver::LoginBehaviour());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    auto* viewer = new StatisticsViewer(nullptr, 1);
    auto one = std::make_unique<Connection>(new TCPTransport(-1, engine.get(), "127.0.0.1", first.port(), false),
                                            engine.get(), "first", kFirstId, &engine->deviceUse.clientDriver);
    auto two = std::make_unique<Connection>(new TCPTransport(-1, engine.get(), "127.0.0.1", second.port(), false),
                                            engine.get(), "second", kSecondId, &engine->deviceUse.clientDriver);
    const LatencyGraph& graph = *viewer->graph();
    EXPECT_TRUE(ts::pumpUntil([&] { return enoughSamples(graph, kFirstId) && enoughSamples(graph, kSecondId); },
                              ts::kWaitLimit));
    EXPECT_EQ(graph.series().size(), 2u);
    EXPECT_GT(graph.maxLatency(), 0.0f);
    EXPECT_FALSE(ts::saveScreenshot("statistics_live", viewer).empty());

    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), -1);
    EXPECT_TRUE(ts::pumpUntil([&] { return graph.series().empty(); }, ts::kWaitLimit))
        << "closed connections lose their lines";
    viewer->Destroy();
    one.reset();
    two.reset();
    first.stop();
    second.stop();
    engine.reset();
}

// A logged-in server that sends its configuration (here after a rename) is
// still connected: its line keeps its colour and its samples.
TEST(StatisticsLive, AServersNewConfigurationKeepsItsLine)
{
    ts::EngineHub hub("SIM-STATS", {}, {});
    hub.application().configWriteInt(cfg::PingInterval.path, 1, true);
    ASSERT_TRUE(hub.connect());
    const uint16_t id = hub.connection().connectionId;
    auto* viewer = new StatisticsViewer(nullptr, 1);
    const LatencyGraph& graph = *viewer->graph();
    ASSERT_TRUE(ts::pumpUntil([&] { return graph.series().count(id) && enoughSamples(graph, id); }, ts::kWaitLimit));
    const LatencyEntry before = graph.series().at(id);

    RenameServerPayload rename;
    rename.serverSerial = "SIM-STATS";
    rename.serverName = "Renamed hub";
    postEvent<EVT_ID_RENAME_SERVER_REQUEST>(appObject(), rename);
    ASSERT_TRUE(ts::pumpUntil([&] { return hub.connection().serverName == "Renamed hub"; }, ts::kWaitLimit));
    ASSERT_TRUE(ts::pumpPosted());

    ASSERT_EQ(graph.series().count(id), 1u) << "state " << hub.connection().state;
    const LatencyEntry& after = graph.series().at(id);
    EXPECT_EQ(after.colourName, before.colourName);
    // The samples seen before the rename are still there, shifted on by
    // whatever pings came since: none of them is the zero of a new line.
    EXPECT_NE(after.samples.back(), 0.0f);
    EXPECT_NE(after.samples[after.samples.size() - 2], 0.0f);
    viewer->Destroy();
    ASSERT_TRUE(ts::pumpPosted());
}
