// The lookup-service base: control events by name, passing them on to every
// service, the hand-over of a transport, and the binding's lifetime.
#include "core/discovery/LookupService.h"

#include "core/transport/TCPTransport.h"
#include "payloads/LookupStateControlEvent.h"
#include "tests/core/MdnsTestPeers.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using testing_support::pumpPosted;
using testing_support::pumpUntil;

namespace {

class CountingService : public LookupService {
public:
    CountingService(Application* app, const wxString& name) : LookupService(app, name, name + " description") { }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void refresh() override { ++refreshes; }
    int starts = 0, stops = 0, refreshes = 0;
};

void control(const wxString& name, int command)
{
    postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(), LookupStateControlEvent(name, command));
    EXPECT_TRUE(pumpPosted());
}

TEST(LookupService, ControlEventsReachTheNamedServiceOrAll)
{
    testing_support::CoreTestApplication application;
    CountingService manual(&application, "Manual");
    CountingService bonjour(&application, "Bonjour");
    EXPECT_TRUE(manual.isStopped());
    EXPECT_EQ(bonjour.getDescription(), "Bonjour description");

    control("", 2); // every service
    control("Bonjour", 0);
    control("Bonjour", 1);
    control("bonjour", 0); // names are case-sensitive
    control("Reverse", 0);
    control("", 3); // unknown commands do nothing
    control("", -1);

    EXPECT_EQ(manual.refreshes, 1);
    EXPECT_EQ(bonjour.refreshes, 1);
    EXPECT_EQ(bonjour.starts, 1);
    EXPECT_EQ(bonjour.stops, 1);
    EXPECT_EQ(manual.starts + manual.stops, 0);

    // A handler bound after the services still sees the event: they pass it on.
    int seenAfter = 0;
    auto counter = [&](wxThreadEvent& e) {
        ++seenAfter;
        e.Skip();
    };
    appObject()->Bind(wxEVT_THREAD, counter, EVT_ID_LOOKUP_STATE_CONTROL);
    control("Bonjour", 2);
    appObject()->Unbind(wxEVT_THREAD, counter, EVT_ID_LOOKUP_STATE_CONTROL);
    EXPECT_EQ(seenAfter, 1);
    EXPECT_EQ(bonjour.refreshes, 2);

    manual.unbindEvents();
    bonjour.unbindEvents();
    bonjour.unbindEvents(); // twice is harmless
    control("", 0);
    EXPECT_EQ(manual.starts + bonjour.starts, 1);
}

TEST(LookupService, DestroyedServiceNoLongerReceivesEvents)
{
    testing_support::CoreTestApplication application;
    {
        CountingService gone(&application, "Gone"); // destroyed without unbindEvents
    }
    CountingService kept(&application, "Kept");
    control("", 0);
    EXPECT_EQ(kept.starts, 1);
    kept.unbindEvents();
}

TEST(LookupService, HandOverCarriesTransportServiceAndName)
{
    testing_support::CoreTestApplication application;
    mdns_test::HandOverRecorder recorder;
    CountingService service(&application, "Manual");
    // From a worker thread, as the multicast and reverse services do.
    std::thread worker([&] {
        service.postLookupStateChange(std::make_unique<TCPTransport>(-1, &application, "10.0.0.5", 17625, false),
                                      "10.0.0.5:17625");
        service.postLookupStateChange(nullptr, "nothing"); // nothing to hand over: no event
    });
    worker.join();
    // The worker has posted both by now: once what is posted is delivered, a
    // second hand-over would have been recorded.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.found.empty(); }, testing_support::kWaitLimit));
    ASSERT_TRUE(pumpPosted());
    ASSERT_EQ(recorder.found.size(), 1u);
    EXPECT_EQ(recorder.found[0].host, "10.0.0.5");
    EXPECT_EQ(recorder.found[0].port, 17625);
    EXPECT_FALSE(recorder.found[0].tls);
    EXPECT_EQ(recorder.found[0].name, "10.0.0.5:17625");
    EXPECT_EQ(recorder.found[0].service, &service);
    service.unbindEvents();
}

} // namespace
