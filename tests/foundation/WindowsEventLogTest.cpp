/*
 * Checks how log records become system log entries: their type, source and text length, and what
 * happens when the log cannot be opened. Most tests hand records straight to the sink while a
 * recorder stands in for the platform's log, then read back what arrived. The recorder has to be
 * installed before the first record and removed before it is destroyed. The last test takes the
 * recorder away and reads the datagrams that reach syslog instead.
 */
#include "contract/EventBindings.h"
#include "foundation/WindowsEventLog.h"
#include "platform/SystemLogRecorder.h"
#include "tests/support/SystemLogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <syslog.h>

namespace {

using platform::SystemLogType;
using testing_support::testApp;

class EventLogSink : public ::testing::Test {
protected:
    void SetUp() override { platform::setSystemLog(&recorder); }
    void TearDown() override { platform::setSystemLog(nullptr); }
    // Calls the sink directly instead of through wxLog's logging functions, so no level filter
    // applies and a fatal error record does not end the program.
    void record(wxLogLevel level, const wxString& text)
    {
        sink.LogRecord(level, text, wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
    }
    platform::SystemLogRecorder recorder;
    WindowsEventLog sink;
};

// The match is on wxLOG_Error alone, not on "this severe or worse": wxLOG_FatalError has the lower
// number 0 and still becomes an Information entry.
TEST_F(EventLogSink, OnlyLevelOneIsAnErrorEntry)
{
    struct Case {
        wxLogLevel level;
        SystemLogType type;
    };
    const Case cases[] = {
        {wxLOG_FatalError, SystemLogType::Information}, {wxLOG_Error, SystemLogType::Error},
        {wxLOG_Warning, SystemLogType::Information},    {wxLOG_Message, SystemLogType::Information},
        {wxLOG_Status, SystemLogType::Information},     {wxLOG_Info, SystemLogType::Information},
        {wxLOG_Debug, SystemLogType::Information},      {wxLOG_Max, SystemLogType::Information},
    };
    for (const auto& c : cases)
        record(c.level, wxString::Format("level %lu", c.level));
    auto entries = recorder.entries();
    // Fatal on a mismatch, because the loop below uses the entry's index for cases as well.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, cases[i].type) << i;
        EXPECT_EQ(entries[i].source, "Tamsel USB Share Client USB Sharing");
        EXPECT_EQ(entries[i].category, 0);
        EXPECT_EQ(entries[i].eventId, 1u);
        EXPECT_EQ(entries[i].text, wxString::Format("level %lu", cases[i].level).utf8_string());
    }
    // The source is registered around each record and never held open.
    EXPECT_EQ(recorder.registrations(), std::size(cases));
    EXPECT_EQ(recorder.openSources(), 0u);
}

// The limit counts UTF-16 units, not bytes: 1023 umlauts pass although they take 2046 bytes in
// UTF-8. After 1022 letters the two-unit smile would end at 1024 and is dropped, and the text
// behind it does not move up. After 1021 letters it ends at exactly 1023 and stays.
TEST_F(EventLogSink, TextIsCutTo1023Units)
{
    struct Case {
        wxString text;
        std::string entry;
    };
    const wxString smile = wxString::FromUTF8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const wxString umlaut = wxString::FromUTF8("\xC3\xBC");
    const Case cases[] = {
        {wxString('a', 1500), std::string(1023, 'a')},
        {wxString('b', 1023), std::string(1023, 'b')},
        {wxString(), std::string()},
        {wxString(umlaut[0], 1100), wxString(umlaut[0], 1023).utf8_string()},
        // A pair that would straddle the cut is left out whole.
        {wxString('c', 1022) + smile + "tail", std::string(1022, 'c')},
        {wxString('d', 1021) + smile + "tail", std::string(1021, 'd') + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        record(wxLOG_Message, c.text);
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].text, cases[i].entry) << i;
}

// A record that finds no source is lost, not kept for later: once registration works again, only
// the new record appears.
TEST_F(EventLogSink, RefusedRegistrationDropsTheRecord)
{
    recorder.refuseRegistration(true);
    record(wxLOG_Error, "lost");
    recorder.refuseRegistration(false);
    record(wxLOG_Error, "kept");
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "kept");
}

TEST_F(EventLogSink, ClearRequestChangesNothing)
{
    // Counts the clear events meant for the log viewer, which the sink must not send on when it
    // sees a clear request.
    struct Counter {
        int seen = 0;
        void count() { ++seen; }
    } otherEvents;
    EventBindings counting(&otherEvents, {onEvent<EVT_ID_LOG_VIEWER_CLEAR>(&Counter::count)});
    record(wxLOG_Message, "before");
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    // The request is only queued by posting, so it has to be delivered before the counts below
    // mean anything.
    EXPECT_TRUE(testing_support::pumpPosted());
    counting.reset();
    EXPECT_EQ(otherEvents.seen, 0);
    EXPECT_EQ(recorder.entries().size(), 1u);
}

TEST(EventLogThroughSyslog, LevelAndCutReachTheSystemLog)
{
    auto result = syslog_capture::capture([] {
        // With no recorder set, the sink's records go to the real syslog call, whose output the
        // capture collects.
        platform::setSystemLog(nullptr);
        WindowsEventLog sink;
        wxLogRecordInfo info(__FILE__, __LINE__, __func__, nullptr);
        sink.LogRecord(wxLOG_Error, wxString('e', 1500), info);
        sink.LogRecord(wxLOG_Warning, "warning text", info);
        // The percent signs show that the text is passed to syslog as data; used as a format, it
        // would read arguments that are not there.
        sink.LogRecord(wxLOG_Message, "%s %d stays as written", info);
    });
    // Where the capture cannot be set up the test is skipped, since nothing was observed that
    // could fail.
    if (!result.available)
        GTEST_SKIP() << "no private mount namespace for /dev/log";
    ASSERT_EQ(result.datagrams.size(), 3u);
    EXPECT_EQ(result.datagrams[0].priority, LOG_USER | LOG_ERR);
    EXPECT_EQ(result.datagrams[0].text, std::string(1023, 'e'));
    EXPECT_EQ(result.datagrams[1].priority, LOG_USER | LOG_INFO);
    EXPECT_EQ(result.datagrams[1].text, "warning text");
    EXPECT_EQ(result.datagrams[2].text, "%s %d stays as written");
    // The source name is the syslog tag, and the bracket after it opens the process id.
    EXPECT_NE(result.datagrams[0].raw.find("Tamsel USB Share Client USB Sharing["), std::string::npos);
}

} // namespace
