#pragma once
// The toolkit's application class (windowed or console) first, then the
// engine: the toolkit hooks that the engine takes over, the same for both.

#include "engine/LocalApplication.h"

#include <wx/app.h>
#include <wx/cmdline.h>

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
};
