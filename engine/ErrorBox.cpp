#include "engine/ErrorBox.h"

#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"

void postErrorBox(wxEvtHandler* target, int id, const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    postThreadEventPayload(target, id, box);
}
