/*
 * Checks the base pieces of logging: the text prefix for each level, the copying of a log record
 * with its extra data, and who receives a clear request. The record tests start from one sample
 * and compare what comes out of a copy or a cloned thread event with it. The clear tests post
 * events to the application object and pump its queue, with a probe bound before the sinks. The
 * order of construction matters there, because wx tries the handler bound last first.
 */
#include "contract/EventBindings.h"
#include "foundation/CustomLog.h"
#include "foundation/LogItem.h"
#include "foundation/LogItemEvent.h"
#include "foundation/LogLevelPrefix.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <memory>

namespace {

using testing_support::pumpPosted;
using testing_support::pumpUntil;
using testing_support::testApp;

TEST(LogLevelPrefix, SevenCharactersByLevel)
{
    // Levels 0 to 2 have their own prefix; 3 and above, up to wxLOG_Max, share the INFO one.
    struct Case {
        unsigned level;
        const char* prefix;
    };
    const Case cases[] = {
        {0, "FATAL :"}, {1, "ERROR :"}, {2, "WARN  :"}, {3, "INFO  :"},   {4, "INFO  :"},         {5, "INFO  :"},
        {6, "INFO  :"}, {7, "INFO  :"}, {8, "INFO  :"}, {100, "INFO  :"}, {wxLOG_Max, "INFO  :"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wxString(logLevelPrefix(c.level)), c.prefix) << c.level;
        // The shorter names are padded before the colon, so message texts line up.
        EXPECT_EQ(wxString(logLevelPrefix(c.level)).length(), 7u);
    }
}

wxLogRecordInfo sampleInfo()
{
    wxLogRecordInfo info("Sample.cpp", 42, "sampleFunction", "zr");
    info.timestampMS = 1700000000123LL;
    // One numeric and one string value, because wxLogRecordInfo stores the two kinds separately
    // and a copy has to carry both.
    info.StoreValue("wx.sys_error", static_cast<wxUIntPtr>(13));
    info.StoreValue("note", wxString("extra"));
    return info;
}

// The two stored values are compared with the literals from sampleInfo, not with want, so this
// fits only records built there.
void expectSameInfo(const wxLogRecordInfo& got, const wxLogRecordInfo& want)
{
    EXPECT_STREQ(got.filename, want.filename);
    EXPECT_EQ(got.line, want.line);
    EXPECT_STREQ(got.func, want.func);
    EXPECT_STREQ(got.component, want.component);
    EXPECT_EQ(got.timestampMS, want.timestampMS);
    EXPECT_EQ(got.threadId, want.threadId);
    wxUIntPtr number = 0;
    EXPECT_TRUE(got.GetNumValue("wx.sys_error", &number));
    EXPECT_EQ(number, 13u);
    wxString text;
    EXPECT_TRUE(got.GetStrValue("note", &text));
    EXPECT_EQ(text, "extra");
}

TEST(LogItemEvent, CopiesKeepEveryFieldAndShareNoReferenceData)
{
    const wxLogRecordInfo info = sampleInfo();
    LogItemEvent original(wxLOG_Warning, "disk nearly full", info);
    LogItemEvent copied(original);
    LogItemEvent assigned;
    assigned = original;
    // Covers the copy constructor and the assignment operator, which can lose fields independently
    // of each other.
    for (const LogItemEvent* event : {&copied, &assigned}) {
        EXPECT_EQ(event->level, unsigned(wxLOG_Warning));
        EXPECT_EQ(event->message, "disk nearly full");
        expectSameInfo(event->info, info);
        EXPECT_EQ(event->GetRefData(), nullptr);
    }

    // Through a thread event, as the log window receives it.
    const std::unique_ptr<wxThreadEvent> event = makeEvent<EVT_ID_LOG_ITEM>(original);
    // The payload must survive packing, a copy of the event, and unpacking.
    std::unique_ptr<wxEvent> clone(event->Clone());
    LogItemEvent received;
    ASSERT_TRUE(readEvent<EVT_ID_LOG_ITEM>(*static_cast<wxThreadEvent*>(clone.get()), received));
    EXPECT_EQ(received.message, "disk nearly full");
    expectSameInfo(received.info, info);
}

TEST(LogItem, KeepsTheRecord)
{
    const wxLogRecordInfo info = sampleInfo();
    LogItem item(wxLOG_Error, "x", info);
    LogItem copy(item);
    EXPECT_EQ(copy.level, unsigned(wxLOG_Error));
    EXPECT_EQ(copy.message, "x");
    expectSameInfo(copy.info, info);
}

// A sink that only counts, to see which handler a clear request reaches.
class CountingLog : public CustomLog {
public:
    // The counter belongs to the test, so it can still be read after the sink is destroyed.
    explicit CountingLog(int* clears) : clears(clears) { }
    void handleClearLog() override { ++*clears; }

protected:
    void writeRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }

private:
    int* clears;
};

class ClearProbe {
public:
    void onClear() { ++seen; }
    int seen = 0;
    // Declared after seen, so the counter is initialised before the handler is bound and outlives
    // the bindings.
    EventBindings bindings{this, {onEvent<EVT_ID_CLEAR_LOG>(&ClearProbe::onClear)}};
};

TEST(CustomLog, ClearRequestReachesTheSinkOnlyWhileItLives)
{
    ClearProbe probe; // bound first, so it sees what the sink lets through
    int clears = 0;
    auto sink = std::make_unique<CountingLog>(&clears);

    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return clears == 1; }));
    // Pumps once more, so that the zero below is not merely read too early.
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(probe.seen, 0); // the active sink is the one that handles it

    // Other ids never reach the sink.
    postEvent<EVT_ID_LOG_VIEWER_CLEAR>(testApp());
    // No change is expected here, so there is no condition to wait for.
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(clears, 1);

    sink.reset();
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return probe.seen == 1; }));
    EXPECT_EQ(clears, 1);
}

// Destroying the later sink must remove its own binding and leave the other two. The next request
// then goes to the first sink, and to the probe once that is gone too.
TEST(CustomLog, TwoSinksUnbindIndependently)
{
    ClearProbe probe;
    int firstClears = 0, secondClears = 0;
    auto first = std::make_unique<CountingLog>(&firstClears);
    auto second = std::make_unique<CountingLog>(&secondClears);
    second.reset(); // the later sink goes; the earlier one keeps its binding
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return firstClears == 1; }));
    EXPECT_EQ(secondClears, 0);
    first.reset();
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return probe.seen == 1; }));
    EXPECT_EQ(firstClears, 1);
}

} // namespace
