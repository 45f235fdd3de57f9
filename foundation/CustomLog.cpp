#include "foundation/CustomLog.h"

#include "app/ThreadEvents.h"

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
    if (!wxTheApp)
        return;
    boundTo = wxTheApp;
    boundTo->Bind(wxEVT_THREAD, &CustomLog::handleClearLog, this, EVT_ID_CLEAR_LOG);
}

void CustomLog::unbindEvents()
{
    // An application object that is already gone took its bindings with it.
    if (!boundTo || boundTo != wxTheApp) {
        boundTo = nullptr;
        return;
    }
    boundTo->Unbind(wxEVT_THREAD, &CustomLog::handleClearLog, this, EVT_ID_CLEAR_LOG);
    boundTo = nullptr;
}
