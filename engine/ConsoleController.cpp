#include "engine/ConsoleController.h"

#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/log.h>

ConsoleController::ConsoleController(const wxString& logTarget, Application* application, bool adminMode)
    : Controller(logTarget, application, adminMode),
      handlers(this,
               {
                   onEvent<EVT_ID_MESSAGE_BOX>(&ConsoleController::handleDisplaySingleMessageBox),
                   onEvent<EVT_ID_LIST_MESSAGE_BOX>(&ConsoleController::handleDisplayCoalescableMessageBox),
               })
{ }

ConsoleController::~ConsoleController() = default;

void ConsoleController::showInitialWindow() { }

void ConsoleController::shutdown()
{
    handlers.reset();
}

// The text goes out as the record's argument, never as its format: a
// message holds "%" as often as not (file names, percentages, "%s" from an
// untranslated key).
void ConsoleController::handleDisplaySingleMessageBox(const MessageBoxEvent& box)
{
    wxLogInfo("%s", box.text);
}

// Listed messages are logged one by one; nothing is collected.
void ConsoleController::handleDisplayCoalescableMessageBox(const MessageBoxEvent& box)
{
    wxLogInfo("%s", box.text);
}
