// The service's front end: every message box becomes one info record with
// the text as it is, the event goes no further, and after shutdown (or once
// the controller is gone) nothing reaches it.

#include "engine/ConsoleController.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/core/ConnectionManagerFixture.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace ts = testing_support;
using namespace std::chrono_literals;

// Keeps every record of the main thread with where it was written.
class RecordingLog : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        std::string text;
        std::string file;
        std::string function;
    };
    RecordingLog() { previous = wxLog::SetActiveTarget(this); }
    ~RecordingLog() override { wxLog::SetActiveTarget(previous); }
    std::vector<Record> records;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        records.push_back({level, msg.utf8_string(), info.filename ? info.filename : "", info.func ? info.func : ""});
    }

private:
    wxLog* previous = nullptr;
};

// A handler bound before the controller: reached only when the controller
// lets an event pass or is not bound.
class Fallback {
public:
    int seen = 0;

private:
    void onBox(const MessageBoxEvent&) { ++seen; }

    EventBindings bindings{
        this, {onEvent<EVT_ID_LIST_MESSAGE_BOX>(&Fallback::onBox), onEvent<EVT_ID_MESSAGE_BOX>(&Fallback::onBox)}};
};

void postBox(int id, const std::string& text)
{
    MessageBoxEvent box;
    box.text = wxString::FromUTF8(text);
    box.style = MessageBoxEvent::StyleError;
    postThreadEventPayload(appObject(), id, box);
}

using manager_test::bindingsFor;

} // namespace

TEST(ConsoleController, EachMessageBoxIsOneInfoRecordWithItsTextUnchanged)
{
    Fallback fallback;
    ts::TestEngine engine;
    ConsoleController controller("", &engine, false);
    RecordingLog log;

    struct Case {
        int id;
        const char* text;
        const char* function;
    };
    const Case cases[] = {
        {EVT_ID_MESSAGE_BOX, "Disk 100% full: %s %d %%", "handleDisplaySingleMessageBox"},
        {EVT_ID_LIST_MESSAGE_BOX, "%s", "handleDisplayCoalescableMessageBox"},
        {EVT_ID_LIST_MESSAGE_BOX, "%s", "handleDisplayCoalescableMessageBox"},
        {EVT_ID_MESSAGE_BOX, "Zweite Zeile\nmit \xC3\xA4 und %n", "handleDisplaySingleMessageBox"},
    };
    for (const Case& c : cases)
        postBox(c.id, c.text);
    ASSERT_TRUE(ts::pumpUntil([&] { return log.records.size() >= 4; }));
    // A merged or repeated record would come from a box still queued.
    ASSERT_TRUE(ts::pumpPosted());

    ASSERT_EQ(log.records.size(), 4u) << "listed boxes are logged one by one, not merged";
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(log.records[i].text, cases[i].text);
        EXPECT_EQ(log.records[i].level, static_cast<wxLogLevel>(wxLOG_Info));
        EXPECT_EQ(log.records[i].function, cases[i].function);
        EXPECT_NE(log.records[i].file.find("ConsoleController"), std::string::npos);
    }
    EXPECT_EQ(fallback.seen, 0) << "the controller consumes the event";
    controller.shutdown();
}

TEST(ConsoleController, NothingReachesItAfterShutdownOrOnceItIsGone)
{
    Fallback fallback;
    ts::TestEngine engine;
    RecordingLog log;
    const size_t boundBefore = bindingsFor(EVT_ID_MESSAGE_BOX) + bindingsFor(EVT_ID_LIST_MESSAGE_BOX);

    ConsoleController controller("", &engine, false);
    controller.showInitialWindow();
    EXPECT_EQ(bindingsFor(EVT_ID_MESSAGE_BOX) + bindingsFor(EVT_ID_LIST_MESSAGE_BOX), boundBefore + 2);
    controller.shutdown();
    EXPECT_EQ(bindingsFor(EVT_ID_MESSAGE_BOX) + bindingsFor(EVT_ID_LIST_MESSAGE_BOX), boundBefore);
    postBox(EVT_ID_MESSAGE_BOX, "after shutdown");
    postBox(EVT_ID_LIST_MESSAGE_BOX, "after shutdown");
    ASSERT_TRUE(ts::pumpUntil([&] { return fallback.seen == 2; }));
    EXPECT_TRUE(log.records.empty());
    controller.shutdown(); // a second call changes nothing

    // Deleted without shutdown: it unbinds on the way out all the same.
    auto dropped = std::make_unique<ConsoleController>("", &engine, true);
    dropped.reset();
    postBox(EVT_ID_MESSAGE_BOX, "after delete");
    ASSERT_TRUE(ts::pumpUntil([&] { return fallback.seen == 3; }));
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(bindingsFor(EVT_ID_MESSAGE_BOX) + bindingsFor(EVT_ID_LIST_MESSAGE_BOX), boundBefore);
}
