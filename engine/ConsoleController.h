#pragma once
// The front end of the service, which has no windows and no person to answer
// a message box: every message box the engine asks for becomes one log record
// at info level with the text as it is. Questions are answered by the
// application itself.

#include "contract/Controller.h"
#include "contract/EventBindings.h"

class MessageBoxEvent;

class ConsoleController : public Controller {
public:
    // Binds the two message-box ids on the toolkit's application object.
    ConsoleController(const wxString& logTarget, Application* application, bool adminMode);
    // Unbinds, should teardown not have called shutdown.
    ~ConsoleController() override;

    void showInitialWindow() override;
    void shutdown() override;

private:
    // Both consume the event; the style (buttons, icon) has no meaning here.
    void handleDisplaySingleMessageBox(const MessageBoxEvent& box);
    void handleDisplayCoalescableMessageBox(const MessageBoxEvent& box);

    // Declared last: unbound before anything the handlers use goes.
    EventBindings handlers;
};
