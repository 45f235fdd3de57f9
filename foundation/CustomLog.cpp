#include "foundation/CustomLog.h"

#include "contract/ThreadEvents.h"

#include <wx/app.h>

CustomLog::CustomLog()
{
    bindEvents();
}

CustomLog::~CustomLog()
{
    unbindEvents();
}

void CustomLog::bindEvents()
{
    // Taken as the console base, which every shape's application object is;
    // the GUI build's wxTheApp would downcast a console one.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    boundTo = app;
    boundTo->Bind(wxEVT_THREAD, &CustomLog::handleClearLog, this, EVT_ID_CLEAR_LOG);
}

void CustomLog::unbindEvents()
{
    // An application object that is already gone took its bindings with it.
    if (!boundTo || boundTo != wxAppConsole::GetInstance()) {
        boundTo = nullptr;
        return;
    }
    boundTo->Unbind(wxEVT_THREAD, &CustomLog::handleClearLog, this, EVT_ID_CLEAR_LOG);
    boundTo = nullptr;
}
