#include "foundation/MemoryCustomLog.h"

#include "contract/ThreadEvents.h"
#include "foundation/LogItemEvent.h"

#include <wx/app.h>

MemoryCustomLog::MemoryCustomLog(size_t maxRecords) : capacity(maxRecords) { }

MemoryCustomLog::~MemoryCustomLog()
{
    finishFolding();
}

void MemoryCustomLog::writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    // Append and post under one lock, so that a clear never falls between a
    // record entering the list and its event entering the queue.
    wxMutexLocker lock(mutex);
    const uint32_t recordLevel = static_cast<uint32_t>(level);
    keep(LogItem(recordLevel, msg, info));
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        postEvent<EVT_ID_LOG_ITEM>(app, LogItemEvent(recordLevel, msg, info));
}

void MemoryCustomLog::handleClearLog()
{
    wxMutexLocker lock(mutex);
    records.clear();
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        postEvent<EVT_ID_LOG_VIEWER_CLEAR>(app);
}

std::vector<LogItem> MemoryCustomLog::keptRecords() const
{
    wxMutexLocker lock(mutex);
    return std::vector<LogItem>(records.begin(), records.end());
}

void MemoryCustomLog::keep(const LogItem& item)
{
    if (capacity == 0)
        return;
    while (records.size() >= capacity)
        records.pop_front();
    records.push_back(item);
}
