// The hand-over between the service's control handler and the worker that
// owns the application object.

#include "service/ServiceStopRelay.h"

#include "contract/ThreadEvents.h"
#include "payloads/AppExitRequestPayload.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Counts the exit requests (and other ids) that reach a handler object.
class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        Bind(wxEVT_THREAD, &Receiver::onExit, this, EVT_ID_APP_EXIT_REQUEST);
        Bind(wxEVT_THREAD, &Receiver::onClose, this, EVT_ID_CLOSE_ALL_CONNECTIONS);
    }
    int exits = 0;
    int closes = 0;
    bool asked = true;

private:
    void onExit(wxThreadEvent& event)
    {
        AppExitRequestPayload request;
        if (readEvent<EVT_ID_APP_EXIT_REQUEST>(event, request))
            asked = request.askIfDevicesInUse;
        ++exits;
    }
    void onClose(wxThreadEvent&) { ++closes; }
};

// Through the application object, which hands each handler its queued events
// (the handler's own call asserts, and keeps its queue lock, when nothing is
// queued).
void deliver()
{
    wxAppConsole::GetInstance()->ProcessPendingEvents();
}

} // namespace

TEST(ServiceStopRelay, StopBeforeTheHandOverIsKeptNotLost)
{
    ServiceStopRelay relay;
    Receiver receiver;
    relay.requestStop();
    relay.post<EVT_ID_CLOSE_ALL_CONNECTIONS>(); // nobody to close yet: dropped
    deliver();
    EXPECT_EQ(receiver.exits, 0);
    relay.handOver(&receiver);
    deliver();
    EXPECT_EQ(receiver.exits, 1);
    EXPECT_FALSE(receiver.asked);
    EXPECT_EQ(receiver.closes, 0);
    // Kept once only.
    relay.handOver(&receiver);
    deliver();
    EXPECT_EQ(receiver.exits, 1);
}

TEST(ServiceStopRelay, AfterTheTakeBackNothingIsQueued)
{
    ServiceStopRelay relay;
    Receiver receiver;
    relay.handOver(&receiver);
    relay.post<EVT_ID_CLOSE_ALL_CONNECTIONS>();
    relay.requestStop();
    deliver();
    EXPECT_EQ(receiver.closes, 1);
    EXPECT_EQ(receiver.exits, 1);
    relay.handOver(nullptr);
    relay.requestStop();
    relay.post<EVT_ID_CLOSE_ALL_CONNECTIONS>();
    deliver();
    EXPECT_EQ(receiver.exits, 1);
    EXPECT_EQ(receiver.closes, 1);
}

TEST(ServiceStopRelay, StopRacingTheHandOverArrivesExactlyOnce)
{
    for (int round = 0; round < 20; ++round) {
        ServiceStopRelay relay;
        Receiver receiver;
        std::thread control([&] { relay.requestStop(); });
        relay.handOver(&receiver);
        control.join();
        deliver();
        ASSERT_EQ(receiver.exits, 1) << round;
    }
}
