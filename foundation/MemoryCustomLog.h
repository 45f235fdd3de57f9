#pragma once
// The log sink of the windowed client without a log file: keeps the newest
// records and hands a copy of each to the log window (EVT_ID_LOG_ITEM). A
// clear empties the list and tells the window (EVT_ID_LOG_VIEWER_CLEAR).
//
// The list is bounded so that a long-running client does not grow without
// end; past the bound the oldest records are dropped. The window keeps its
// own text, so the bound never shortens what it shows.

#include "foundation/CustomLog.h"
#include "foundation/LogItem.h"

#include <cstddef>
#include <deque>
#include <vector>

class MemoryCustomLog : public CustomLog {
public:
    static constexpr size_t kDefaultMaxRecords = 10000;

    explicit MemoryCustomLog(size_t maxRecords = kDefaultMaxRecords);
    ~MemoryCustomLog() override;

    void handleClearLog() override;

    // A copy of the kept records, oldest first.
    std::vector<LogItem> keptRecords() const;
    size_t maxRecords() const { return capacity; }

protected:
    void writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void keep(const LogItem& item);

    std::deque<LogItem> records;
    const size_t capacity;
};
