/*
 * Writes each record as one entry, opening and closing the event source around it, so no handle is
 * kept between records.
 */
#include "foundation/WindowsEventLog.h"

#include "platform/SystemLog.h"

namespace {
constexpr uint16_t kCategory = 0;
constexpr uint32_t kEventId = 1;

struct TypeOfLevel {
    unsigned level;
    platform::SystemLogType type;
};

constexpr TypeOfLevel kTypes[] = {
    {wxLOG_Error, platform::SystemLogType::Error},
};

platform::SystemLogType entryType(unsigned level)
{
    for (const auto& entry : kTypes)
        if (entry.level == level)
            return entry.type;
    return platform::SystemLogType::Information;
}

size_t utf16Units(wxUniChar c)
{
    return c.GetValue() > 0xFFFF ? 2 : 1;
}
} // namespace

WindowsEventLog::WindowsEventLog() = default;

WindowsEventLog::~WindowsEventLog()
{
    // Done here because a virtual call made from the base destructor would no longer reach this
    // class's writeRecord.
    finishFolding();
}

void WindowsEventLog::handleClearLog() { }

std::string WindowsEventLog::entryText(const wxString& message)
{
    size_t units = 0;
    size_t kept = 0;
    for (wxUniChar c : message) {
        const size_t cost = utf16Units(c);
        // With 1022 units used, a character above 0xFFFF would make 1024, so the text ends before
        // it, one unit short of the limit.
        if (units + cost > kMaxTextUnits)
            break;
        units += cost;
        ++kept;
    }
    return message.substr(0, kept).utf8_string();
}

void WindowsEventLog::writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    platform::SystemLog& log = platform::systemLog();
    const platform::SystemLog::Source source = log.registerSource(kEventSource);
    // Without a source the record is dropped silently.
    if (source == platform::SystemLog::kNoSource)
        return;
    log.reportEvent(source, entryType(static_cast<unsigned>(level)), kCategory, kEventId, entryText(msg));
    log.deregisterSource(source);
}
