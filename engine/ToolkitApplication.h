#pragma once
// The toolkit's application class (windowed or console) first, then the
// engine: the toolkit hooks that the engine takes over, the same for both.

#include "engine/LocalApplication.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/thread.h>

template <class ToolkitBase>
class ToolkitApplication : public ToolkitBase, public LocalApplication {
public:
    ToolkitApplication() : LocalApplication(this) { }

    bool OnInit() override { return OnInitImpl(ToolkitBase::OnInit()); }
    void OnFatalException() override { }
    void OnInitCmdLine(wxCmdLineParser& parser) override { LocalApplication::OnInitCmdLine(parser); }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override { return LocalApplication::OnCmdLineParsed(parser); }
    // A wrong switch or a missing value: the usage, and exit code 2.
    bool OnCmdLineError(wxCmdLineParser& parser) override { return LocalApplication::OnCmdLineError(parser); }

    // The toolkit holds the records other threads log until the main loop's
    // idle step, and the console loop takes that step only after a wake-up
    // that brought no event: a record logged just before its thread queued
    // an event (a connection's close after its last line) stayed out of the
    // log until some later quiet wake-up, half a minute on an idle service.
    // They are written before each event is handled instead, so that they
    // reach the log in order, ahead of whatever the event leads to.
    int FilterEvent(wxEvent& event) override
    {
        if (wxThread::IsMain())
            wxLog::FlushActive();
        return ToolkitBase::FilterEvent(event);
    }
};
