#pragma once
// The service GUI with its main window: its notices in message boxes, and
// the session manager's end of the session ending it at once.

#include "program/windows/DisplayOpening.h"
#include "servicegui/ServiceGUIShape.h"

#include <wx/msgdlg.h>

class WindowedServiceGUI : public ServiceGUIShape<wxApp> {
public:
    WindowedServiceGUI()
    {
        Bind(wxEVT_QUERY_END_SESSION, [](wxCloseEvent&) { endAtOnce(); });
    }
    bool Initialize(int& argc, wxChar** argv) override { return openDisplay(*this, argc, argv); }
    void showNotice(const wxString& text, int32_t style) override { wxMessageBox(text, kCaption, style); }
};
