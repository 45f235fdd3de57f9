#include "engine/ConsoleController.h"

#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/log.h>

const ConsoleController::Binding ConsoleController::bindings[2] = {
    {EVT_ID_MESSAGE_BOX, &ConsoleController::handleDisplaySingleMessageBox},
    {EVT_ID_LIST_MESSAGE_BOX, &ConsoleController::handleDisplayCoalescableMessageBox},
};

ConsoleController::ConsoleController(const wxString& logTarget, Application* application, bool adminMode)
    : Controller(logTarget, application, adminMode), eventTarget(appObject())
{
    bindEventHandlers();
}

ConsoleController::~ConsoleController()
{
    unbindEventHandlers();
}

void ConsoleController::showInitialWindow() { }

void ConsoleController::shutdown()
{
    unbindEventHandlers();
}

void ConsoleController::bindEventHandlers()
{
    if (!eventTarget)
        return;
    for (const Binding& binding : bindings)
        eventTarget->Bind(wxEVT_THREAD, binding.handler, this, binding.id);
    bound = true;
}

void ConsoleController::unbindEventHandlers()
{
    if (!bound)
        return;
    for (const Binding& binding : bindings)
        eventTarget->Unbind(wxEVT_THREAD, binding.handler, this, binding.id);
    bound = false;
}

// The text goes out as the record's argument, never as its format: a
// message holds "%" as often as not (file names, percentages, "%s" from an
// untranslated key).
void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event)
{
    MessageBoxEvent box;
    if (readEventPayload(event, box))
        wxLogInfo("%s", box.text);
}

// Listed messages are logged one by one; nothing is collected.
void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event)
{
    MessageBoxEvent box;
    if (readEventPayload(event, box))
        wxLogInfo("%s", box.text);
}
