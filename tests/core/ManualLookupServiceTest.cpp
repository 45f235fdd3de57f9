// The manual server list: which transports a list text turns into (one
// table), the delayed first start, adding and removing entries with the list
// rewritten exactly, the refusal of hosts that would break the list, and the
// control events that reach the service.
#include "core/discovery/ManualLookupService.h"

#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/transport/Transport.h"
#include "payloads/HostPortPayload.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

struct Announced {
    std::string name;
    std::string host;
    int port = 0;
    bool ssl = false;
    bool operator==(const Announced& o) const
    {
        return name == o.name && host == o.host && port == o.port && ssl == o.ssl;
    }
};

std::ostream& operator<<(std::ostream& out, const Announced& a)
{
    return out << "{" << a.name << " host=" << a.host << " port=" << a.port << " ssl=" << a.ssl << "}";
}

// Stands in for the connection manager: takes every transport handed over.
class TransportSink {
public:
    TransportSink() : bindings(this, {onEvent<EVT_ID_LOOKUP_STATE_CHANGED>(&TransportSink::onAnnounce)}) { }
    std::vector<Announced> seen;

private:
    void onAnnounce(LookupStateChangePayload payload)
    {
        std::unique_ptr<Transport> transport = payload.takeTransport();
        if (!transport)
            return;
        // Every server of the list is one the user chose.
        EXPECT_TRUE(payload.chosenByUser) << payload.name;
        seen.push_back(
            {payload.name.utf8_string(), transport->getHost().utf8_string(), transport->getPort(), transport->isSSL()});
    }

    EventBindings bindings;
};

class ManualLookupServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_unique<ts::CoreTestApplication>();
        sink = std::make_unique<TransportSink>();
    }

    void TearDown() override
    {
        service.reset();
        // Whatever is still queued reaches no service of a later test.
        ts::pumpPosted();
        sink.reset();
        application.reset();
    }

    void setList(const std::string& list)
    {
        application->configWriteString(cfg::ManualHubs.path, wxString::FromUTF8(list));
    }
    std::string list() { return application->read(cfg::ManualHubs).utf8_string(); }
    void makeService() { service = std::make_unique<ManualLookupService>(application.get()); }

    template <int Id>
    void post(const std::string& host, int port)
    {
        HostPortPayload payload;
        payload.host = wxString::FromUTF8(host);
        payload.port = port;
        postEvent<Id>(appObject(), payload);
        EXPECT_TRUE(ts::pumpPosted());
    }

    std::unique_ptr<ts::CoreTestApplication> application;
    std::unique_ptr<TransportSink> sink;
    std::unique_ptr<ManualLookupService> service;
};

struct ParseCase {
    const char* label;
    const char* list;
    const char* sslPorts; // null: the default
    std::vector<Announced> expected;
};

} // namespace

TEST_F(ManualLookupServiceTest, ListTextBecomesOneTransportPerUsableEntry)
{
    const std::vector<ParseCase> cases = {
        {"plain and TLS by the default port list",
         "10.0.0.5:17625,10.0.0.6:17626",
         nullptr,
         {{"10.0.0.5:17625", "10.0.0.5", 17625, false}, {"10.0.0.6:17626", "10.0.0.6", 17626, true}}},
        {"an older list's bare IPv6 literal is split at the last colon",
         "fe80::1:17625",
         nullptr,
         {{"fe80::1:17625", "fe80::1", 17625, false}}},
        // The host as listed: the transport resolves it without its brackets.
        {"brackets around an IPv6 literal", "[::1]:17625", nullptr, {{"[::1]:17625", "[::1]", 17625, false}}},
        {"unusable entries skipped, the rest kept",
         "server.local,server.local:abc,server.local:,server.local:17625",
         nullptr,
         {{"server.local:17625", "server.local", 17625, false}}},
        {"signs, blanks and trailing text are not a port",
         "a:+5,b: 5,c:-1,d:5x,e:17625",
         nullptr,
         {{"e:17625", "e", 17625, false}}},
        {"empty list", "", nullptr, {}},
        {"empty elements skipped", ",,a:1,,", nullptr, {{"a:1", "a", 1, false}}},
        {"host trimmed, the name as listed", " a :7", nullptr, {{" a :7", "a", 7, false}}},
        {"ports outside 1..65535 skipped", "h:0,h:70000,h:65535", nullptr, {{"h:65535", "h", 65535, false}}},
        {"rendezvous form skipped", "ABCDEFGHIJ-0123456789,h:2", nullptr, {{"h:2", "h", 2, false}}},
        {"two TLS ports",
         "a:17626,b:443,c:80",
         "17626,443",
         {{"a:17626", "a", 17626, true}, {"b:443", "b", 443, true}, {"c:80", "c", 80, false}}},
        {"empty TLS list", "a:17626", "", {{"a:17626", "a", 17626, false}}},
        {"TLS list element must be the whole number", "a:443", "4430,44,x443", {{"a:443", "a", 443, false}}},
    };
    makeService();
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        setList(c.list);
        if (c.sslPorts)
            application->configWriteString(cfg::SSLPort.path, c.sslPorts);
        else
            application->configDeleteEntry(cfg::SSLPort.path);
        sink->seen.clear();
        service->startManualHubs();
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(sink->seen, c.expected);
    }
}

TEST_F(ManualLookupServiceTest, FirstStartComesAboutASecondAfterConstruction)
{
    setList("10.0.0.5:17625,10.0.0.6:17626");
    auto made = std::chrono::steady_clock::now();
    makeService();
    // The first hand-over is seen no sooner than it comes: a loaded machine
    // can only make it look later.
    ASSERT_TRUE(ts::pumpUntil([&] { return !sink->seen.empty(); }, ts::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - made, 900ms) << "nothing before the start's second";
    ASSERT_TRUE(ts::pumpUntil([&] { return sink->seen.size() == 2; }, ts::kWaitLimit));
    // Once only: the start-up thread queues a single event. A second one
    // would come from that thread at no event this test can wait for, so a
    // while passes; under load this can only pass falsely, never fail falsely.
    ts::pumpFor(1200ms);
    EXPECT_EQ(sink->seen.size(), 2u);
}

TEST_F(ManualLookupServiceTest, DestroyedBeforeTheDelayStartsNothing)
{
    setList("10.0.0.5:17625");
    makeService();
    // The service joins its start-up thread as it goes: whatever that thread
    // queued is queued now.
    service.reset();
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_TRUE(sink->seen.empty());
}

TEST_F(ManualLookupServiceTest, AddAppendsAndAnnouncesUnlessListed)
{
    struct AddCase {
        const char* label;
        const char* before;
        const char* host;
        int port;
        const char* after;
        const char* announced; // the entry, null when nothing was announced
    };
    const std::vector<AddCase> cases = {
        {"to an empty list", "", "10.0.0.5", 17625, "10.0.0.5:17625", "10.0.0.5:17625"},
        {"same host, other port", "10.0.0.5:17625", "10.0.0.5", 1, "10.0.0.5:17625,10.0.0.5:1", "10.0.0.5:1"},
        {"already listed", "10.0.0.5:17625,10.0.0.6:17626", "10.0.0.6", 17626, "10.0.0.5:17625,10.0.0.6:17626",
         nullptr},
        // "%s:%d" of the host as it came: bare, or in the brackets it was
        // typed with (once, however it reached the list).
        {"bare IPv6 host", "a:1", "fe80::1", 17626, "a:1,fe80::1:17626", "fe80::1:17626"},
        {"IPv6 host in brackets", "a:1", "[::1]", 17625, "a:1,[::1]:17625", "[::1]:17625"},
        {"IPv6 host listed bare", "fe80::1:17626", "[fe80::1]", 17626, "fe80::1:17626", nullptr},
        {"IPv6 host listed in brackets", "[fe80::1]:17626", "fe80::1", 17626, "[fe80::1]:17626", nullptr},
        {"a host with one colon is no host", "a:1", "b:2", 17625, "a:1", nullptr},
    };
    makeService();
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.label);
        setList(c.before);
        sink->seen.clear();
        post<EVT_ID_MANUAL_HUB_ADD>(c.host, c.port);
        EXPECT_EQ(list(), c.after);
        ASSERT_EQ(sink->seen.size(), c.announced ? 1u : 0u);
        if (c.announced) {
            EXPECT_EQ(sink->seen[0], (Announced{c.announced, c.host, c.port, c.port == 17626}));
        }
    }
}

TEST_F(ManualLookupServiceTest, HostWithACommaIsRefusedWhereItEnters)
{
    makeService();
    setList("10.0.0.5:17625");
    ts::LogCapture log;
    post<EVT_ID_MANUAL_HUB_ADD>("evil,10.0.0.9", 17625);
    EXPECT_EQ(list(), "10.0.0.5:17625");
    EXPECT_TRUE(sink->seen.empty());
    post<EVT_ID_MANUAL_HUB_REMOVE>("x,10.0.0.5", 17625);
    EXPECT_EQ(list(), "10.0.0.5:17625");
    EXPECT_EQ(log.count("a host may not contain ','"), 2u);
}

TEST_F(ManualLookupServiceTest, RemoveRewritesTheListOnlyWhenAnEntryWent)
{
    struct RemoveCase {
        const char* label;
        const char* before;
        const char* host;
        int port;
        const char* after;
    };
    const std::vector<RemoveCase> cases = {
        {"middle entry", "10.0.0.5:17625,10.0.0.6:17626,10.0.0.7:17625", "10.0.0.6", 17626,
         "10.0.0.5:17625,10.0.0.7:17625"},
        {"only entry", "10.0.0.5:17625", "10.0.0.5", 17625, ""},
        {"every copy, empty elements dropped", ",a:1,,b:2,a:1,", "a", 1, "b:2"},
        // Not listed: stored exactly as it was, odd commas included.
        {"entries that merely contain it", "10.0.0.55:17625,,x10.0.0.5:17625,", "10.0.0.5", 17625,
         "10.0.0.55:17625,,x10.0.0.5:17625,"},
        {"empty list", "", "a", 1, ""},
        {"an IPv6 host in either listed form", "a:1,fe80::1:17626,[fe80::1]:17626", "fe80::1", 17626, "a:1"},
        {"named in brackets", "a:1,fe80::1:17626,[fe80::1]:17626", "[fe80::1]", 17626, "a:1"},
    };
    makeService();
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.label);
        setList(c.before);
        post<EVT_ID_MANUAL_HUB_REMOVE>(c.host, c.port);
        EXPECT_EQ(list(), c.after);
    }
    EXPECT_TRUE(sink->seen.empty());
}

TEST_F(ManualLookupServiceTest, ControlEventsByNameAndForAll)
{
    setList("a:1,b:2,c:3");
    makeService();
    struct ControlCase {
        const char* name;
        int command;
        size_t transports;
    };
    const ControlCase cases[] = {
        {"Manual", LookupStateControlEvent::CommandStop, 0},  {"Bonjour", LookupStateControlEvent::CommandRefresh, 0},
        {"manual", LookupStateControlEvent::CommandStart, 0}, {"Manual", 7, 0},
        {"", LookupStateControlEvent::CommandRefresh, 3},     {"Manual", LookupStateControlEvent::CommandStart, 3},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.command));
        sink->seen.clear();
        postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent(c.name, c.command));
        ASSERT_TRUE(ts::pumpPosted());
        EXPECT_EQ(sink->seen.size(), c.transports);
    }
    EXPECT_EQ(service->getName(), "Manual");
    EXPECT_EQ(service->getDescription(), "Manually specify servers");
}
