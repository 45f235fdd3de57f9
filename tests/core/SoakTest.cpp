// A long run of the engine core: two simulated servers, one named in the
// manual server list and one found by multicast DNS (the responder on
// loopback behind an injected interface), devices bound on both through the
// stand-in driver, bulk and isochronous traffic, server connections dropped
// and found again, devices unbound by the driver, and at the end the
// shutdown chain (35 -> 32 -> 33 -> 34). The resident set size is sampled at
// the start, after the warm-up and at the end, and must stay flat.
//
// Duration: ZR_SOAK_SECONDS (default 60).

#include "tests/core/EndToEndFixture.h"
#include "tests/core/MdnsTestPeers.h"

#include "contract/EventBindings.h"
#include "core/discovery/WindowsLiteLookupService.h"
#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

using namespace end_to_end;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint32_t kDevice = 7;
const std::string kSerialA = "SIM-SOAK-A";
const std::string kSerialB = "SIM-SOAK-B";

int soakSeconds()
{
    const char* text = std::getenv("ZR_SOAK_SECONDS");
    int seconds = text ? std::atoi(text) : 60;
    return seconds < 5 ? 5 : seconds > 600 ? 600 : seconds;
}

// VmRSS of this process in KiB, 0 when it cannot be read.
long residentKib()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

// An isochronous request of the driver as EMIT payload text: endpoint, 12
// bytes the client does not read, four packets of 192 bytes.
std::string isoRequestHex(uint8_t endpoint)
{
    std::vector<uint8_t> p(17 + 4 * 12, 0);
    p[0] = endpoint;
    p[13] = 4;
    for (int i = 0; i < 4; ++i)
        p[17 + 12 * i] = 192;
    std::string hex;
    char two[3];
    for (uint8_t b : p) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return std::to_string(p.size()) + " " + hex;
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::InterfaceAddresses::injectAdapters(
            {mdnsAdapter("soak0", platform::InterfaceAddresses::makeAddress("127.0.0.2", 8))});
        const std::string lifetime = std::to_string(soakSeconds() + 40);
        hubA = std::make_unique<HubProcess>(
            std::vector<std::string>{"--serial", kSerialA, "--product", "Widget A", "--lifetime", lifetime});
        hubB = std::make_unique<HubProcess>(
            std::vector<std::string>{"--serial", kSerialB, "--product", "Widget B", "--lifetime", lifetime});
        portA = hubA->waitListening();
        portB = hubB->waitListening();
        ASSERT_NE(portA, 0);
        ASSERT_NE(portB, 0);
        responder = std::make_unique<mdns_test::Responder>(
            dir,
            std::vector<std::string>{"--unicast", "127.0.0.1", "--server",
                                     "Soak Hub B," + std::to_string(portB) + ",127.0.0.1", "--lifetime", lifetime});
        uint16_t mdnsPort = responder->waitReady();
        ASSERT_NE(mdnsPort, 0);

        core.setManualHubs({portA});
        // Each refresh cuts the multicast pass that runs: the period leaves
        // every pass time to read its answers.
        core.application.configWriteInt(cfg::AutoRefreshLookupPeriod.path, 3, true);
        core.makeManager();
        core.application.configWriteBool(cfg::AutoFind, true);
        startMulticastLookupsAt(mdnsPort);
        ASSERT_TRUE(core.loadLink());
    }

    void TearDown() override
    {
        if (linkStoppedByChain) {
            // The chain's first step stopped the link already.
            core.application.clientDriver.store(nullptr);
            core.link.reset();
        }
        core.stopLink();
        core.dropManager();
        responder.reset();
        hubA.reset();
        hubB.reset();
        platform::InterfaceAddresses::clearInjection();
    }

    static platform::AdapterInfo mdnsAdapter(const std::string& name, platform::AdapterAddress address)
    {
        platform::AdapterInfo info;
        info.name = name;
        info.operationalUp = true;
        info.ipv4 = {address};
        return info;
    }

    // Only the multicast services start: the reverse listeners stay off.
    void startMulticastLookupsAt(uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        for (const auto& service : core.manager->getLookupServices())
            if (auto* mdns = dynamic_cast<WindowsLiteLookupService*>(service.get())) {
                mdns->setQueryDestination(to);
                mdns->start();
            }
    }

    // The device of a server bound and enumerated; its local address, 0
    // when that did not happen in time.
    int bindOn(const std::string& serial)
    {
        if (!ts::pumpUntil([&] { return events.loggedIn(serial) != 0; }, testing_support::kWaitLimit))
            return 0;
        uint16_t id = events.loggedIn(serial);
        if (!ts::pumpUntil([&] { return events.announced(id, kDevice); }, testing_support::kWaitLimit))
            return 0;
        int local = core.link->findLocalAddress(kDevice, id);
        if (local != 0 && core.deviceLine(local).find("state=ready") != std::string::npos)
            return local;
        events.forgetBinds();
        core.use(id, kDevice);
        if (!ts::pumpUntil([&] { return events.bindResult(id, kDevice) != nullptr; }, testing_support::kWaitLimit))
            return 0;
        // The local address is given when the bind answer goes to the driver.
        ts::pumpUntil([&] { return (local = core.link->findLocalAddress(kDevice, id)) != 0; },
                      testing_support::kWaitLimit);
        return local != 0 && core.deviceReady(local) ? local : 0;
    }

    // Bulk both ways and isochronous IN and OUT on one device; the numbers
    // of transfers and of isochronous completions that came back.
    void traffic(int local)
    {
        const std::string at = std::to_string(local);
        ASSERT_TRUE(core.driver().ok("BULK " + at + " 0x81 16384 4"));
        ASSERT_TRUE(core.driver().ok("BULK " + at + " 0x02 4096 4"));
        ASSERT_TRUE(core.driver().ok("EMIT 36 " + at + " " + isoRequestHex(0x81)));
        ASSERT_TRUE(core.driver().ok("EMIT 36 " + at + " " + isoRequestHex(0x02)));
        bulkIssued += 8;
        isoIssued += 2;
    }

    void waitTraffic()
    {
        auto done = core.driver().command("WAIT " + std::to_string(bulkIssued) + " 10000");
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back().rfind("OK", 0), 0u) << done.back();
        // The isochronous completions come back on their own time.
        size_t completions = 0;
        ts::pumpUntil(
            [&] {
                completions = linesWith(core.journal(), ts::typeField("MSG_ISO_ACK")).size();
                return completions >= isoIssued - isoCompleted;
            },
            testing_support::kWaitLimit);
        isoCompleted += completions;
        ASSERT_TRUE(core.driver().ok("JOURNAL CLEAR"));
    }

    // Each round of the soak changes something: a dropped connection on
    // either server, or a device that the driver gives up.
    void disturb(int round, int localA, int localB)
    {
        const size_t closedBefore = events.closedCount();
        const int kind = round % 3;
        if (kind == 2) {
            const int local = round % 2 ? localA : localB;
            ASSERT_TRUE(core.driver().ok("UNBIND " + std::to_string(local)));
            ASSERT_TRUE(core.deviceGone(local)) << core.status();
        } else {
            ASSERT_TRUE((kind == 0 ? hubA : hubB)->command("drop"));
            ASSERT_TRUE(
                ts::pumpUntil([&] { return events.closedCount() > closedBefore; }, testing_support::kWaitLimit));
            ASSERT_TRUE(core.deviceGone(kind == 0 ? localA : localB)) << core.status();
        }
        ++disturbances;
    }

    ts::TempDir dir;
    EngineEvents events;
    EngineCore core;
    std::unique_ptr<HubProcess> hubA;
    std::unique_ptr<HubProcess> hubB;
    std::unique_ptr<mdns_test::Responder> responder;
    uint16_t portA = 0;
    uint16_t portB = 0;
    uint64_t bulkIssued = 0;
    uint64_t isoIssued = 0;
    uint64_t isoCompleted = 0;
    int disturbances = 0;
    bool linkStoppedByChain = false;
};

// Counts the shutdown chain's events as they pass.
class ChainRecorder {
public:
    ChainRecorder()
        : bindings(this,
                   {onEvent<EVT_ID_STOP_ALL_CONNECTIONS>(&ChainRecorder::passing),
                    onEvent<EVT_ID_ALL_CONNECTIONS_STOPPED>(&ChainRecorder::passing),
                    onEvent<EVT_ID_SHUTDOWN>(&ChainRecorder::passing)})
    { }
    std::vector<int> seen;

private:
    void passing(wxThreadEvent& e)
    {
        e.Skip();
        seen.push_back(e.GetId());
    }

    EventBindings bindings;
};

TEST_F(SoakTest, EngineCoreRunsLongWithFlatMemory)
{
    const auto duration = std::chrono::seconds(soakSeconds());
    const auto began = std::chrono::steady_clock::now();
    const auto warmedUp = began + duration / 6;
    const long rssStart = residentKib();
    long rssWarm = 0;
    int rounds = 0;
    while (std::chrono::steady_clock::now() - began < duration) {
        int localA = bindOn(kSerialA);
        int localB = bindOn(kSerialB);
        ASSERT_NE(localA, 0) << "round " << rounds << ": no device on the listed server\n"
                             << core.status() << core.journal();
        ASSERT_NE(localB, 0) << "round " << rounds << ": no device on the multicast-found server\n"
                             << core.status() << core.journal();
        ASSERT_NO_FATAL_FAILURE(traffic(localA));
        ASSERT_NO_FATAL_FAILURE(traffic(localB));
        ASSERT_NO_FATAL_FAILURE(waitTraffic());
        ASSERT_NO_FATAL_FAILURE(disturb(rounds, localA, localB));
        // The disturbance's events are delivered before the next round looks.
        ASSERT_TRUE(ts::pumpPosted());
        ++rounds;
        if (rssWarm == 0 && std::chrono::steady_clock::now() >= warmedUp)
            rssWarm = residentKib();
    }
    const long rssEnd = residentKib();

    ChainRecorder chain;
    postEvent<EVT_ID_DRIVER_SHUTDOWN>(appObject());
    linkStoppedByChain = true;
    ASSERT_TRUE(ts::pumpUntil([&] { return chain.seen.size() >= 3; }, testing_support::kWaitLimit));
    EXPECT_EQ(chain.seen,
              (std::vector<int>{EVT_ID_STOP_ALL_CONNECTIONS, EVT_ID_ALL_CONNECTIONS_STOPPED, EVT_ID_SHUTDOWN}));
    EXPECT_EQ(core.manager->connectionCount(), 0u);
    EXPECT_TRUE(core.manager->getLookupServices().empty());

    auto statsA = hubA->stats();
    auto statsB = hubB->stats();
    std::printf("soak: %d rounds in %llds, %d disturbances, %llu bulk transfers, iso %llu/%llu completed; "
                "server A %llu sessions, server B %llu sessions\n",
                rounds, static_cast<long long>(duration.count()), disturbances,
                static_cast<unsigned long long>(bulkIssued), static_cast<unsigned long long>(isoCompleted),
                static_cast<unsigned long long>(isoIssued), static_cast<unsigned long long>(statsA["sessions"]),
                static_cast<unsigned long long>(statsB["sessions"]));
    std::printf("soak: RSS start %ld KiB, after warm-up %ld KiB, end %ld KiB\n", rssStart, rssWarm, rssEnd);
    RecordProperty("rss_start_kib", std::to_string(rssStart));
    RecordProperty("rss_warm_kib", std::to_string(rssWarm));
    RecordProperty("rss_end_kib", std::to_string(rssEnd));

    EXPECT_GE(rounds, 3);
    EXPECT_GE(statsA["sessions"], 2u) << "server A dropped and came back";
    EXPECT_GE(statsB["sessions"], 2u) << "server B dropped and came back";
    EXPECT_EQ(isoCompleted, isoIssued) << "every isochronous request came back completed";
    ASSERT_GT(rssWarm, 0);
    // Sanitizers keep freed memory in quarantine: there only the figures count.
    if (!kSanitized) {
        EXPECT_LT(rssEnd - rssWarm, 16 * 1024) << "memory grew after the warm-up";
    }
}

} // namespace
