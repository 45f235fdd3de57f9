/*
 * Posts thread events to the application object and checks who receives them, in which order and
 * on which thread, and checks the table that gives event ids their names and payload classes.
 * Posting only queues an event, so the delivery tests bind a handler, post, and then pump the loop
 * until the recorded result appears. Handlers that write into a test's locals have to be unbound
 * before those locals go. The table tests use literal numbers and strings, and the payload test
 * works on events it builds itself, without the loop.
 */
#include "contract/ThreadEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <thread>
#include <vector>

using testing_support::pumpUntil;

namespace {
// Records the order in which handlers see events; each may let them pass.
struct Recorder : wxEvtHandler {
    // The log is borrowed and shared by several recorders, so it has to outlive them; the shared
    // vector is what shows their relative order.
    explicit Recorder(std::vector<std::string>* log, std::string name, bool skip)
        : log(log), name(std::move(name)), skip(skip)
    { }
    void handle(wxThreadEvent& event)
    {
        log->push_back(name + ":" + std::to_string(event.GetInt()));
        // Skip(true) passes the event on to the handler bound before this one, while Skip(false)
        // ends the search here.
        event.Skip(skip);
    }
    std::vector<std::string>* log;
    std::string name;
    bool skip;
};
} // namespace

TEST(ThreadEvents, IdTableNamesEveryRowAndNothingElse)
{
    // Plain numbers pin the values themselves: a shifted enumerator would still match its own name
    // if the constant were used here.
    EXPECT_STREQ(eventIdName(1), "EVT_ID_PORT_POWER_REQUEST");
    EXPECT_STREQ(eventIdName(58), "EVT_ID_USE_DEVICE");
    EXPECT_STREQ(eventIdName(104), "EVT_ID_UNIGNORE_DEVICE");
    // 0 and 108 lie just outside the range 1 to 107, the others are gaps inside it; each has to
    // give null, not the name of a neighbour.
    for (int unassigned : {0, 9, 11, 19, 30, 69, 70, 94, 97, 108})
        EXPECT_EQ(eventIdName(unassigned), nullptr) << unassigned;
    EXPECT_EQ(EVT_ID_CREATE_PROTOCOL_HANDLER, 92);
    EXPECT_EQ(EVT_ID_LOOKUP_STATE_CHANGED, 12);
}

// The pipe's "EVT" command finds the payload class of an id here: each name
// must be a class of the program, and ids without a payload say so.
TEST(ThreadEvents, PayloadColumnNamesClassesOfTheProgram)
{
    EXPECT_STREQ(eventPayloadClass(EVT_ID_DEVICE_EVENT), "DeviceEvent");
    EXPECT_STREQ(eventPayloadClass(EVT_ID_TOGGLE_FARLINK), "ToggleFarlinkPayload");
    EXPECT_EQ(eventPayloadClass(EVT_ID_SHOW_ABOUT), nullptr);
    EXPECT_EQ(eventPayloadClass(EVT_ID_CLOSE_CONNECTION), nullptr) << "an integer is no payload";
    EXPECT_EQ(eventPayloadClass(97), nullptr);
    for (const EventIdInfo& row : kEventIds) {
        // Two rows that share an id under different names would fail here, because the lookup can
        // return only one of them.
        ASSERT_STREQ(eventIdName(row.id), row.name);
        if (!row.payloadClass)
            continue;
        // A class has to live in a header of its own name: "DeviceEvent" needs DeviceEvent.h in
        // payloads or in foundation. The check looks at the source tree while the test runs.
        const std::string header = std::string(row.payloadClass) + ".h";
        const bool exists = wxFileExists(testing_support::sourcePath("payloads/" + header)) ||
            wxFileExists(testing_support::sourcePath("foundation/" + header));
        EXPECT_TRUE(exists) << row.name << " names " << row.payloadClass;
    }
    // The alias has no row of its own: 38 keeps its first name.
    EXPECT_EQ(EVT_ID_HIDE_MAIN_FRAME, EVT_ID_SHOW_MAIN_FRAME);
    EXPECT_STREQ(eventIdName(38), "EVT_ID_SHOW_MAIN_FRAME");
    EXPECT_EQ(EVT_ID_FIRST, 1);
    EXPECT_EQ(EVT_ID_LAST, 107);
}

TEST(ThreadEvents, MostRecentHandlerFirstAndEarlierOnlyAfterSkip)
{
    std::vector<std::string> log;
    Recorder first(&log, "first", false);
    Recorder second(&log, "second", true);
    Recorder taker(&log, "taker", false);
    appObject()->Bind(wxEVT_THREAD, &Recorder::handle, &first, EVT_ID_USE_DEVICE_REQUEST);
    appObject()->Bind(wxEVT_THREAD, &Recorder::handle, &second, EVT_ID_USE_DEVICE_REQUEST);

    // The newest binding is asked first: second logs and skips, then first logs and stops, which
    // gives "second:1", "first:1".
    postThreadEventInt(appObject(), EVT_ID_USE_DEVICE_REQUEST, 1);
    EXPECT_TRUE(log.empty()) << "posting must never run a handler inline";
    ASSERT_TRUE(pumpUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"second:1", "first:1"}));

    // A later handler that does not skip stops delivery before the others.
    appObject()->Bind(wxEVT_THREAD, &Recorder::handle, &taker, EVT_ID_USE_DEVICE_REQUEST);
    log.clear();
    postThreadEventInt(appObject(), EVT_ID_USE_DEVICE_REQUEST, 2);
    ASSERT_TRUE(pumpUntil([&] { return !log.empty(); }));
    // The wait above ends with the first entry, so the rest of the queue is pumped too; otherwise
    // a wrong second delivery could go unnoticed.
    EXPECT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(log, (std::vector<std::string>{"taker:2"}));

    for (Recorder* r : {&first, &second, &taker})
        appObject()->Unbind(wxEVT_THREAD, &Recorder::handle, r, EVT_ID_USE_DEVICE_REQUEST);
}

TEST(ThreadEvents, WorkerThreadEventsArriveInOrderOnTheMainThread)
{
    std::vector<int> seen;
    std::thread::id mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    auto handler = [&](wxThreadEvent& event) {
        // The handler runs while this thread pumps and the worker only posts, so neither seen nor
        // allOnMain needs a lock.
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
        seen.push_back(event.GetInt());
    };
    appObject()->Bind(wxEVT_THREAD, handler, EVT_ID_LATENCY_STATISTIC);
    std::thread worker([] {
        for (int i = 0; i < 1000; ++i)
            postThreadEventInt(appObject(), EVT_ID_LATENCY_STATISTIC, i);
    });
    // Joining before pumping means that all 1000 events are queued before the first one is
    // handled.
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1000; }));
    appObject()->Unbind(wxEVT_THREAD, handler, EVT_ID_LATENCY_STATISTIC);
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(ThreadEvents, IdWithoutHandlerIsDroppedQuietly)
{
    testing_support::LogCapture logs;
    std::vector<int> seen;
    auto handler = [&](wxThreadEvent& event) { seen.push_back(event.GetId()); };
    appObject()->Bind(wxEVT_THREAD, handler, EVT_ID_SHOW_ABOUT);
    postThreadEvent(appObject(), 97); // a number without a row
    postThreadEvent(appObject(), EVT_ID_SHOW_STATISTICS);
    // This one goes last because events arrive in the order they were posted: once it is seen, the
    // two without a handler have already been dropped.
    postThreadEvent(appObject(), EVT_ID_SHOW_ABOUT);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    appObject()->Unbind(wxEVT_THREAD, handler, EVT_ID_SHOW_ABOUT);
    EXPECT_EQ(seen, std::vector<int>{EVT_ID_SHOW_ABOUT});
    EXPECT_TRUE(logs.records().empty());
}

TEST(ThreadEvents, PayloadIsTestedAgainstTheExpectedClass)
{
    struct Mine {
        int value = 0;
    };
    wxThreadEvent withInt(wxEVT_THREAD, EVT_ID_USE_DEVICE);
    withInt.SetPayload(Mine{7});
    Mine out;
    EXPECT_TRUE(readEventPayload(withInt, out));
    EXPECT_EQ(out.value, 7);

    wxThreadEvent other(wxEVT_THREAD, EVT_ID_USE_DEVICE);
    other.SetPayload(wxString("text"));
    // The wrong payload type is deliberate, so toolkit assertions are silenced until the old
    // handler is put back at the end.
    wxAssertHandler_t old = wxSetAssertHandler(nullptr);
    Mine untouched{3};
    EXPECT_FALSE(readEventPayload(other, untouched));
    // A refused read leaves the caller's object as it was, here with its 3.
    EXPECT_EQ(untouched.value, 3);
    wxThreadEvent empty(wxEVT_THREAD, EVT_ID_USE_DEVICE);
    EXPECT_FALSE(eventHasPayload<Mine>(empty));
    wxSetAssertHandler(old);
}
