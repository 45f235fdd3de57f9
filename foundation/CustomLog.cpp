/*
 * Passes each record through the folding filter, then writes the summaries of floods that have
 * ended before the record itself, if it was admitted.
 */
#include "foundation/CustomLog.h"

#include "contract/ThreadEvents.h"

CustomLog::CustomLog() : handlers(this, {onEvent<EVT_ID_CLEAR_LOG>(&CustomLog::handleClearLog)}) { }

CustomLog::~CustomLog() = default;

void CustomLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    std::vector<LogFolding::Record> ended;
    bool admitted = false;
    {
        // Only the folding state needs this lock; it is released before the sink writes, so slow
        // output does not hold up other threads here.
        std::lock_guard<std::mutex> lock(foldingMutex);
        admitted = folding.admit(level, msg, info, ended);
    }
    writeSummaries(ended);
    if (admitted)
        writeRecord(level, msg, info);
}

void CustomLog::finishFolding()
{
    std::vector<LogFolding::Record> ended;
    {
        std::lock_guard<std::mutex> lock(foldingMutex);
        ended = folding.finish();
    }
    writeSummaries(ended);
}

void CustomLog::writeSummaries(const std::vector<LogFolding::Record>& summaries)
{
    for (const LogFolding::Record& summary : summaries)
        writeRecord(summary.level, summary.text, wxLogRecordInfo(__FILE__, __LINE__, __func__, "log"));
}
