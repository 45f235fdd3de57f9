#pragma once
// Base of the program's log sinks (file, memory, system event log). Exactly
// one sink is the toolkit's active log target; it answers the clear-log
// request (EVT_ID_CLEAR_LOG on the application object) from its construction
// until its destruction. Floods from one place are folded into counts
// (LogFolding) before a sink sees them.

#include "contract/EventBindings.h"
#include "foundation/LogFolding.h"

#include <wx/event.h>
#include <wx/log.h>
#include <wx/object.h>
#include <wx/thread.h>

#include <mutex>
#include <vector>

class CustomLog : public wxLog, public wxObject {
public:
    ~CustomLog() override;
    CustomLog(const CustomLog&) = delete;
    CustomLog& operator=(const CustomLog&) = delete;

    // EVT_ID_CLEAR_LOG: each sink clears what it keeps.
    virtual void handleClearLog() = 0;

protected:
    CustomLog();

    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) final;
    // One record, or the summary of records left out, for the sink to keep.
    virtual void writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) = 0;
    // Writes the summaries of the floods still counted; each sink calls it
    // first in its destructor, while it can still write.
    void finishFolding();

    // Guards a sink's own state where more than one thread could reach it.
    mutable wxMutex mutex;

private:
    void writeSummaries(const std::vector<LogFolding::Record>& summaries);

    std::mutex foldingMutex;
    LogFolding folding;

    // On the application object; the sink may outlive it.
    EventBindings handlers;
};
