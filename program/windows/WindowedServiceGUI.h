#pragma once
// The service GUI with its main window: its notices in message boxes, its
// log records on standard error (it has no log window of its own, and a
// record is no notice: the toolkit's default would show each in a box), and
// the session manager's end of the session ending it at once.

#include "program/windows/DisplayOpening.h"
#include "servicegui/ServiceGUIShape.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

class WindowedServiceGUI : public ServiceGUIShape<wxApp> {
public:
    WindowedServiceGUI()
    {
        Bind(wxEVT_QUERY_END_SESSION, [](wxCloseEvent&) { endAtOnce(); });
    }
    bool Initialize(int& argc, wxChar** argv) override { return openDisplay(*this, argc, argv); }
    bool OnInit() override
    {
        // The toolkit deletes the active target at its end.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return ServiceGUIShape<wxApp>::OnInit();
    }
    void showNotice(const wxString& text, int32_t style) override { wxMessageBox(text, kCaption, style); }
};
