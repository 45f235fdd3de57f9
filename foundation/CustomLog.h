#pragma once
// Base of the program's log sinks (file, memory, system event log). Exactly
// one sink is the toolkit's active log target; it answers the clear-log
// request (EVT_ID_CLEAR_LOG on the application object) from its construction
// until its destruction.

#include "contract/EventBindings.h"

#include <wx/event.h>
#include <wx/log.h>
#include <wx/object.h>
#include <wx/thread.h>

class CustomLog : public wxLog, public wxObject {
public:
    ~CustomLog() override;
    CustomLog(const CustomLog&) = delete;
    CustomLog& operator=(const CustomLog&) = delete;

    // EVT_ID_CLEAR_LOG: each sink clears what it keeps.
    virtual void handleClearLog(wxThreadEvent& event) = 0;

protected:
    CustomLog();

    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override = 0;

    // Guards a sink's own state where more than one thread could reach it.
    mutable wxMutex mutex;

private:
    // On the application object; the sink may outlive it.
    EventBindings handlers;
};
