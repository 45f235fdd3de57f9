/*
 * Checks that log entries reach syslog with the right priority and unchanged text, and that the
 * in-memory recorder follows the same source rules. A source must be registered before it can
 * report, and once deregistered its reports return false. The backend is process-wide state:
 * setSystemLog(nullptr) selects the syslog one, which systemLog() then returns, while the recorder
 * is called directly here and not installed.
 */
#include "platform/SystemLog.h"
#include "platform/SystemLogRecorder.h"
#include "tests/support/SystemLogCapture.h"

#include <gtest/gtest.h>

#include <syslog.h>

namespace {

using platform::SystemLog;
using platform::SystemLogType;

TEST(SystemLog, TypesMapOntoSyslogPriorities)
{
    EXPECT_EQ(platform::syslogPriority(SystemLogType::Error), LOG_ERR);
    EXPECT_EQ(platform::syslogPriority(SystemLogType::Warning), LOG_WARNING);
    EXPECT_EQ(platform::syslogPriority(SystemLogType::Information), LOG_INFO);
}

TEST(SystemLog, SyslogBackendWritesOneDatagramPerEntry)
{
    const std::string ident = "Tamsel Test Source";
    struct Sent {
        SystemLogType type;
        std::string text;
        int priority;
    };
    // Each priority is facility and severity in one number, such as LOG_USER | LOG_ERR = 8 | 3 =
    // 11. The third text would be altered if it were taken as a printf format, and the fourth
    // shows that an empty text still makes a datagram.
    const std::vector<Sent> sent = {
        {SystemLogType::Error, "device failed", LOG_USER | LOG_ERR},
        {SystemLogType::Warning, "careful", LOG_USER | LOG_WARNING},
        {SystemLogType::Information, "100% %s %n not a format", LOG_USER | LOG_INFO},
        {SystemLogType::Information, "", LOG_USER | LOG_INFO},
    };
    auto result = syslog_capture::capture([&] {
        platform::setSystemLog(nullptr);
        SystemLog& log = platform::systemLog();
        for (const auto& s : sent) {
            SystemLog::Source source = log.registerSource(ident);
            if (source == SystemLog::kNoSource)
                ::_exit(3);
            log.reportEvent(source, s.type, 0, 1, s.text);
            log.deregisterSource(source);
        }
        // A source that was deregistered writes nothing.
        SystemLog::Source gone = log.registerSource(ident);
        log.deregisterSource(gone);
        if (log.reportEvent(gone, SystemLogType::Error, 0, 1, "late"))
            ::_exit(4);
    });
    if (!result.available)
        GTEST_SKIP() << "no private mount namespace for /dev/log";
    // Four entries, four datagrams: the equal count also proves that the late report on the closed
    // source wrote nothing.
    ASSERT_EQ(result.datagrams.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(result.datagrams[i].priority, sent[i].priority) << i;
        EXPECT_EQ(result.datagrams[i].text, sent[i].text) << i;
        EXPECT_NE(result.datagrams[i].raw.find(ident + "["), std::string::npos) << result.datagrams[i].raw;
    }
}

TEST(SystemLog, SyslogBackendRefusesAnEmptySource)
{
    platform::setSystemLog(nullptr);
    EXPECT_EQ(platform::systemLog().registerSource(""), SystemLog::kNoSource);
}

TEST(SystemLogRecorder, KeepsEntriesAndCanRefuse)
{
    platform::SystemLogRecorder recorder;
    SystemLog::Source source = recorder.registerSource("src");
    ASSERT_NE(source, SystemLog::kNoSource);
    EXPECT_TRUE(recorder.reportEvent(source, SystemLogType::Error, 0, 1, "text"));
    EXPECT_EQ(recorder.openSources(), 1u);
    recorder.deregisterSource(source);
    EXPECT_EQ(recorder.openSources(), 0u);
    EXPECT_FALSE(recorder.reportEvent(source, SystemLogType::Error, 0, 1, "after"));

    recorder.refuseRegistration(true);
    EXPECT_EQ(recorder.registerSource("src"), SystemLog::kNoSource);
    // Still one entry: neither the report after deregistering nor the refused registration left a
    // trace, and the registration count stays at 1 too.
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries()[0].source, "src");
    EXPECT_EQ(recorder.entries()[0].text, "text");
    EXPECT_EQ(recorder.registrations(), 1u);
}

} // namespace
