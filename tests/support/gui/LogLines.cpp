/*
 * Makes itself the active wx log target while it lives, keeping each record as UTF-8 text and
 * passing it on to the target it replaced.
 */
#include "tests/support/gui/LogLines.h"

namespace testing_support {

LogLines::LogLines() : previous(wxLog::SetActiveTarget(this)) { }

LogLines::~LogLines()
{
    // Must come before the switch, or records still buffered would reach only the previous target.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
}

void LogLines::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    lines.push_back(message.utf8_string());
    if (previous)
        previous->LogRecord(level, message, info);
}

std::vector<std::string> LogLines::texts()
{
    wxLog::FlushActive();
    return lines;
}

std::size_t LogLines::count(const std::string& fragment)
{
    std::size_t n = 0;
    for (const std::string& line : texts())
        n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace testing_support
