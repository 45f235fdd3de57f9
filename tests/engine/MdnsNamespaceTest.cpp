// Multicast DNS lookup across a real link: the client side runs in a network
// namespace of its own, joined by veth links to a second namespace where the
// responder peer listens on 224.0.0.251 port 5353. Nothing is injected: the
// interface enumeration, the group join and the multicast query are the
// client's own. Needs root; skipped where namespaces cannot be made.
#include "core/discovery/WindowsLiteLookupService.h"
#include "core/session/ConnectionManager.h"
#include "foundation/FileCustomLog.h"
#include "tests/core/EndToEndFixture.h"
#include "tests/engine/DeviceUseSupport.h"

#include "contract/ConfigKeys.h"
#include "platform/InterfaceAddresses.h"
#include "tests/core/MdnsTestPeers.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

using namespace std::chrono_literals;
using mdns_test::HandOverRecorder;
using mdns_test::NamespacePair;
using mdns_test::Responder;
using testing_support::pumpUntil;

namespace {

class MdnsNamespaceTest : public ::testing::Test {
protected:
    void stopAll()
    {
        for (auto& service : services) {
            service->stop();
            service->unbindEvents();
        }
        services.clear();
    }
    void TearDown() override { stopAll(); }

    // Both instances, started by the default configuration at construction.
    void startBoth(testing_support::TestEngine& engine)
    {
        services.push_back(std::make_unique<WindowsLiteLookupService>(&engine, "Bonjour", "Bonjour", "_zrusb._tcp"));
        services.push_back(
            std::make_unique<WindowsLiteLookupService>(&engine, "Bonjour SSL", "Bonjour SSL", "_ssl_zrusb._tcp"));
    }

    testing_support::TempDir dir;
    std::vector<std::unique_ptr<WindowsLiteLookupService>> services;
};

std::vector<std::string> joinArgs(unsigned links)
{
    std::vector<std::string> args = {"--multicast", "--service", "_zrusb._tcp", "--service", "_ssl_zrusb._tcp"};
    for (unsigned i = 1; i <= links; ++i) {
        args.push_back("--join");
        args.push_back(NamespacePair::responderAddress(i));
    }
    return args;
}

TEST_F(MdnsNamespaceTest, ServerOnTheLinkIsFoundByBothInstances)
{
    NamespacePair net(1);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    std::vector<std::string> args = joinArgs(1);
    args.insert(args.end(), {"--server", "Bench Hub,17625,auto"});
    Responder responder(dir, args, net.responderNamespace());
    ASSERT_NE(responder.waitReady(), 0) << "responder did not start in its namespace";

    testing_support::TestEngine engine;
    HandOverRecorder recorder;
    startBoth(engine);
    ASSERT_TRUE(pumpUntil([&] { return recorder.found.size() >= 2; }, testing_support::kWaitLimit));
    stopAll();

    std::sort(recorder.found.begin(), recorder.found.end(), [](const auto& a, const auto& b) { return a.tls < b.tls; });
    ASSERT_EQ(recorder.found.size(), 2u);
    for (const auto& f : recorder.found) {
        EXPECT_EQ(f.host, NamespacePair::responderAddress(1));
        EXPECT_EQ(f.port, 17625);
        EXPECT_EQ(f.name, "Bench Hub");
        // Found on the network, not chosen: its own use requests are judged.
        EXPECT_FALSE(f.chosenByUser);
    }
    EXPECT_FALSE(recorder.found[0].tls);
    EXPECT_TRUE(recorder.found[1].tls);

    // The queries came over the link by multicast, from the client's address.
    auto queries = responder.queries();
    ASSERT_EQ(queries.size(), 2u);
    std::set<size_t> sizes;
    for (const auto& q : queries) {
        EXPECT_EQ(q.source.rfind(NamespacePair::clientAddress(1) + ":", 0), 0u) << q.source;
        EXPECT_NE(q.source, NamespacePair::clientAddress(1) + ":5353");
        sizes.insert(q.bytes.size());
    }
    EXPECT_EQ(sizes, (std::set<size_t>{35, 39}));
}

TEST_F(MdnsNamespaceTest, AServerOnTheLinkAnsweringFromOutsideTheSubnetIsFound)
{
    // A server that fell back to a link-local address shares the link with
    // the client but not its subnet; its answer carries the query's id.
    NamespacePair net(1);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    const std::string linkLocal = "169.254.7.1";
    ASSERT_TRUE(net.answerFromOutsideTheSubnet(1, linkLocal));
    Responder responder(
        dir, {"--multicast", "--service", "_zrusb._tcp", "--join", linkLocal, "--server", "Fallback Hub,17625,auto"},
        net.responderNamespace());
    ASSERT_NE(responder.waitReady(), 0);

    testing_support::TestEngine engine;
    HandOverRecorder recorder;
    services.push_back(std::make_unique<WindowsLiteLookupService>(&engine, "Bonjour", "Bonjour", "_zrusb._tcp"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.found.empty(); }, testing_support::kWaitLimit));
    stopAll();
    EXPECT_EQ(recorder.found[0].host, linkLocal);
    EXPECT_EQ(recorder.found[0].name, "Fallback Hub");
}

TEST_F(MdnsNamespaceTest, EveryInterfaceQueriesAndTakesItsOwnAnswers)
{
    NamespacePair net(2);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    std::vector<std::string> args = joinArgs(2);
    args.insert(args.end(), {"--server", "Dual Hub,17625,auto"});
    Responder responder(dir, args, net.responderNamespace());
    ASSERT_NE(responder.waitReady(), 0);

    testing_support::TestEngine engine;
    HandOverRecorder recorder;
    services.push_back(std::make_unique<WindowsLiteLookupService>(&engine, "Bonjour", "Bonjour", "_zrusb._tcp"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.found.size() >= 2; }, testing_support::kWaitLimit));
    stopAll();

    std::set<std::string> hosts;
    for (const auto& f : recorder.found) {
        hosts.insert(f.host);
        EXPECT_EQ(f.name, "Dual Hub");
        EXPECT_FALSE(f.tls);
    }
    EXPECT_EQ(hosts, (std::set<std::string>{NamespacePair::responderAddress(1), NamespacePair::responderAddress(2)}));

    std::set<std::string> sources;
    std::set<int> ids;
    for (const auto& q : responder.queries()) {
        sources.insert(q.source.substr(0, q.source.find(':')));
        ids.insert(q.bytes[0] * 256 + q.bytes[1]);
    }
    EXPECT_EQ(sources, (std::set<std::string>{NamespacePair::clientAddress(1), NamespacePair::clientAddress(2)}));
    EXPECT_EQ(ids.size(), 2u) << "one query id per interface";
}

TEST_F(MdnsNamespaceTest, SystemAdapterListLeavesOutLoopbackAndMarksLinksThatAreDown)
{
    NamespacePair net(2);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    ASSERT_TRUE(mdns_test::run("ip -n " + net.clientNamespace() + " link set " + net.clientLink(2) + " down"));

    std::vector<platform::AdapterInfo> adapters;
    int error = 0;
    ASSERT_TRUE(platform::InterfaceAddresses::listAdapters(adapters, &error));
    std::map<std::string, platform::AdapterInfo> byName;
    for (const auto& a : adapters)
        byName[a.name] = a;
    EXPECT_EQ(byName.count("lo"), 0u);
    ASSERT_EQ(byName.count(net.clientLink(1)), 1u);
    ASSERT_EQ(byName.count(net.clientLink(2)), 1u);
    const auto& up = byName[net.clientLink(1)];
    EXPECT_TRUE(up.operationalUp);
    EXPECT_FALSE(up.teredoTunnel);
    ASSERT_EQ(up.ipv4.size(), 1u);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(::inet_ntop(AF_INET, &up.ipv4[0].address.sin_addr, text, sizeof(text)),
                 NamespacePair::clientAddress(1).c_str());
    EXPECT_STREQ(::inet_ntop(AF_INET, &up.ipv4[0].netmask.sin_addr, text, sizeof(text)), "255.255.255.0");
    EXPECT_FALSE(byName[net.clientLink(2)].operationalUp);

    testing_support::TestEngine engine;
    engine.configWriteBool(cfg::AutoFind, false);
    WindowsLiteLookupService service(&engine, "Bonjour", "Bonjour", "_zrusb._tcp");
    WindowsLiteLookupService::InterfaceAddressSlot slots[WindowsLiteLookupService::MaxInterfaces];
    EXPECT_EQ(service.getInterfaceAddresses(slots, WindowsLiteLookupService::MaxInterfaces), 1);
    service.unbindEvents();
}

} // namespace

// A server found by multicast DNS on the link, with nothing configured but
// the automatic search that is on by default, asks this client to use its
// devices: it is not one the user chose, so nothing is loaded or bound, and
// each refusal names the server and the device; a flood of them leaves a
// bounded log.
TEST_F(MdnsNamespaceTest, FoundServerAttachesNothingThroughItsOwnUseRequests)
{
    NamespacePair net(1);
    if (!net.ready())
        GTEST_SKIP() << net.why();
    end_to_end::HubProcess hub({"--bind", NamespacePair::responderAddress(1), "--port", "17625", "--serial", "SIM-MDNS",
                                "--name", "Bench Hub", "--devices", "2", "--lifetime", "60"},
                               net.responderNamespace());
    ASSERT_EQ(hub.waitListening(), 17625) << "the simulated server did not start in its namespace";
    // Announced as a plain server only: a TLS answer of the same name could
    // come first and leave the plain one a duplicate.
    const std::vector<std::string> args = {
        "--multicast", "--service",           "_zrusb._tcp", "--join", NamespacePair::responderAddress(1),
        "--server",    "Bench Hub,17625,auto"};
    Responder responder(dir, args, net.responderNamespace());
    ASSERT_NE(responder.waitReady(), 0) << "responder did not start in its namespace";

    device_use::RecordingEngine engine;
    device_use::BoundHandlers bound{engine};
    end_to_end::EngineEvents seen;
    device_use::EventRecorder events{EVT_ID_USE_DEVICE_REQUEST, EVT_ID_USE_DEVICE};
    auto manager = std::make_unique<ConnectionManager>(&engine, &engine.deviceUse.clientDriver);
    engine.connectionManager = manager.get();
    ASSERT_TRUE(pumpUntil([&] { return seen.loggedIn("SIM-MDNS") != 0; }, testing_support::kWaitLimit))
        << "the found server was not logged in";
    ASSERT_TRUE(pumpUntil([&] { return seen.announced(seen.loggedIn("SIM-MDNS"), 8); }, testing_support::kWaitLimit));

    testing_support::LogCapture log;
    ASSERT_TRUE(hub.command("ask-use 7"));
    ASSERT_TRUE(hub.command("ask-use 8"));
    EXPECT_TRUE(pumpUntil([&] { return log.count("refused: the server is not in the manual list") == 2; },
                          testing_support::kWaitLimit));
    EXPECT_TRUE(log.contains("Use request of server \"Bench Hub\" (" + NamespacePair::responderAddress(1) +
                             ":17625, connection"));
    EXPECT_TRUE(log.contains("for its device 7 \"Test Widget 1\" refused"));
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE_REQUEST), 0u);
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE), 0u);
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr) << "nothing installed or loaded for a stranger";

    // Then it floods the client with 200,000 of them: those that reach the
    // main thread are refused, the rest are refused unread while a few
    // hundred wait there, and the log (the program's file log, as the
    // service writes it) grows by a bounded number of lines, the flood
    // counted in one of them.
    constexpr size_t kRequests = 200000;
    size_t requests = 0;
    auto countRequest = [&](wxThreadEvent& event) {
        ++requests;
        event.Skip();
    };
    appObject()->Bind(wxEVT_THREAD, countRequest, EVT_ID_SERVER_USE_DEVICE);
    const std::string path = dir.file("client.log");
    auto fileLog = std::make_unique<FileCustomLog>(path);
    wxLog* previous = wxLog::SetActiveTarget(fileLog.get());
    ASSERT_TRUE(hub.command("ask-use 7 " + std::to_string(kRequests)));
    // The refusal unread is logged on the connection's thread, whose records
    // the main thread passes on when it is idle.
    const bool refusedUnread = pumpUntil(
        [&] {
            wxLog::FlushActive();
            return testing_support::readFileText(path).find("use requests are refused unread") != std::string::npos;
        },
        testing_support::kWaitLimit);
    testing_support::pumpPosted();
    wxLog::SetActiveTarget(previous);
    fileLog.reset();
    appObject()->Unbind(wxEVT_THREAD, countRequest, EVT_ID_SERVER_USE_DEVICE);
    EXPECT_TRUE(refusedUnread);
    EXPECT_GT(requests, 0u);
    EXPECT_LT(requests, kRequests);
    EXPECT_EQ(events.count(EVT_ID_USE_DEVICE_REQUEST), 0u);
    EXPECT_EQ(engine.deviceUse.clientDriver.use().get(), nullptr);
    const std::string text = testing_support::readFileText(path);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LT(lines, 100u) << text.substr(0, 4000);
    EXPECT_NE(text.find("more records from the same place in "), std::string::npos) << text.substr(0, 4000);

    engine.connectionManager = nullptr;
    manager.reset();
    testing_support::pumpPosted();
}
