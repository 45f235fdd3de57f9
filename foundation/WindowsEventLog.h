#pragma once
// The log sink of the service (and of "--log=OSEventLog"): every record
// becomes one entry of the system's event log (syslog on Linux, through
// platform/SystemLog). The event log stamps its own time, so the entry holds
// the record's text only; level 1 (error) is an error entry, every other
// level an information entry. The event log is never cleared by the program.

#include "foundation/CustomLog.h"

#include <string>

class WindowsEventLog : public CustomLog {
public:
    // The event source; also the display name of the service.
    static constexpr const char* kEventSource = "Tamsel USB Share Client USB Sharing";
    // Longest insertion string, in UTF-16 code units.
    static constexpr size_t kMaxTextUnits = 1023;

    WindowsEventLog();
    ~WindowsEventLog() override;

    void handleClearLog() override;

    // The record text as it goes into the entry: UTF-8, cut to its first
    // kMaxTextUnits UTF-16 code units without splitting a surrogate pair.
    static std::string entryText(const wxString& message);

protected:
    void writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};
