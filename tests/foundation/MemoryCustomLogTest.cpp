#include "contract/EventBindings.h"
#include "foundation/LogItemEvent.h"
#include "foundation/MemoryCustomLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using testing_support::pumpPosted;
using testing_support::pumpUntil;
using testing_support::testApp;

// The log window's side: every 40 and 44 in the order they are delivered.
class WindowSide {
public:
    // A clear is stored with empty text and level 0, so id is what tells it from an item.
    struct Seen {
        int id;
        wxString text;
        unsigned level;
    };
    void onItem(const LogItemEvent& item) { seen.push_back({EVT_ID_LOG_ITEM, item.message, item.level}); }
    void onClear() { seen.push_back({EVT_ID_LOG_VIEWER_CLEAR, wxString(), 0}); }
    std::vector<Seen> seen;
    // Must stay below seen: the vector has to exist before a handler can append to it.
    EventBindings bindings{
        this, {onEvent<EVT_ID_LOG_ITEM>(&WindowSide::onItem), onEvent<EVT_ID_LOG_VIEWER_CLEAR>(&WindowSide::onClear)}};
};

std::vector<wxString> texts(const std::vector<LogItem>& items)
{
    std::vector<wxString> out;
    for (const auto& item : items)
        out.push_back(item.message);
    return out;
}

// Calls the given sink directly, so it need not be the active wxLog target.
void record(MemoryCustomLog& log, wxLogLevel level, const wxString& text)
{
    log.LogRecord(level, text, wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
}

TEST(MemoryCustomLog, KeepsAndPostsEachRecord)
{
    WindowSide window;
    MemoryCustomLog log;
    EXPECT_EQ(log.maxRecords(), MemoryCustomLog::kDefaultMaxRecords);
    record(log, wxLOG_Error, "first");
    record(log, wxLOG_Message, "second");
    EXPECT_EQ(texts(log.keptRecords()), (std::vector<wxString>{"first", "second"}));
    EXPECT_EQ(log.keptRecords()[0].level, unsigned(wxLOG_Error));
    EXPECT_TRUE(window.seen.empty()); // queued, never delivered inline
    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 2; }));
    EXPECT_EQ(window.seen[0].text, "first");
    EXPECT_EQ(window.seen[0].level, unsigned(wxLOG_Error));
    EXPECT_EQ(window.seen[1].text, "second");
}

// Two item events are still queued when the clear is handled. The sink has to queue its own notice
// behind them; delivered inline, it would reach the window first and the old records would
// reappear after it.
TEST(MemoryCustomLog, ClearOrdersItsEventBetweenOldAndNewRecords)
{
    WindowSide window;
    MemoryCustomLog log;
    record(log, wxLOG_Message, "old 1");
    record(log, wxLOG_Message, "old 2");
    // ProcessEvent runs the handler at once. A posted request would wait for the pump and wipe
    // "new" as well.
    testApp()->ProcessEvent(*makeEvent<EVT_ID_CLEAR_LOG>());
    EXPECT_TRUE(log.keptRecords().empty());
    record(log, wxLOG_Warning, "new");
    EXPECT_EQ(texts(log.keptRecords()), (std::vector<wxString>{"new"}));

    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 4; }));
    const int ids[] = {EVT_ID_LOG_ITEM, EVT_ID_LOG_ITEM, EVT_ID_LOG_VIEWER_CLEAR, EVT_ID_LOG_ITEM};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(window.seen[i].id, ids[i]) << i;
    EXPECT_EQ(window.seen[3].text, "new");
}

TEST(MemoryCustomLog, ClearOfAnEmptyListStillTellsTheWindow)
{
    WindowSide window;
    MemoryCustomLog log;
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 1; }));
    EXPECT_EQ(window.seen[0].id, EVT_ID_LOG_VIEWER_CLEAR);
    // Gives a duplicate notice the chance to arrive before the count is checked again.
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(window.seen.size(), 1u);
}

// With a cap of 3, records r1 to r5 leave r3, r4 and r5. A cap of 0 keeps nothing but still posts
// the record.
TEST(MemoryCustomLog, CapDropsTheOldestRecordsOnly)
{
    WindowSide window;
    MemoryCustomLog log(3);
    for (int i = 1; i <= 5; ++i)
        record(log, wxLOG_Message, wxString::Format("r%d", i));
    EXPECT_EQ(texts(log.keptRecords()), (std::vector<wxString>{"r3", "r4", "r5"}));
    // The window still gets every record.
    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 5; }));

    MemoryCustomLog keepsNothing(0);
    record(keepsNothing, wxLOG_Message, "shown only");
    EXPECT_TRUE(keepsNothing.keptRecords().empty());
    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 6; }));
    EXPECT_EQ(window.seen[5].text, "shown only");
}

TEST(MemoryCustomLog, DestroyedSinkIgnoresClearRequests)
{
    WindowSide window;
    {
        // Gone before the request is posted, so a binding left behind would call into a dead
        // object.
        MemoryCustomLog log;
    }
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpPosted());
    EXPECT_TRUE(window.seen.empty());
}

// wxLog buffers records from other threads until the main thread flushes the active target.
TEST(MemoryCustomLog, WorkerRecordsArriveWhenTheMainThreadFlushes)
{
    WindowSide window;
    auto* log = new MemoryCustomLog;
    wxLog* previous = wxLog::SetActiveTarget(log);
    std::thread worker([] {
        for (int i = 0; i < 3; ++i)
            wxLogWarning("worker %d", i);
    });
    // Joining first ensures that all three records are buffered before the flush.
    worker.join();
    wxLog::FlushActive();
    // A copy, since the sink is deleted before the checks. Restoring the old target ahead of the
    // first ASSERT matters because a failed ASSERT returns from the test.
    std::vector<LogItem> kept = log->keptRecords();
    wxLog::SetActiveTarget(previous);
    delete log;
    ASSERT_EQ(kept.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kept[i].message, wxString::Format("worker %d", i));
        EXPECT_EQ(kept[i].level, unsigned(wxLOG_Warning));
        // The record names the thread that logged, not the one that flushed.
        EXPECT_NE(kept[i].info.threadId, wxThread::GetMainId());
    }
    // The queued events outlive the sink that posted them.
    ASSERT_TRUE(pumpUntil([&] { return window.seen.size() == 3; }));
}

} // namespace
