/*
 * Packs a text and a style into a message box event and posts it.
 */
#include "gui/MessageBoxRequest.h"

#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"

void postMessageBox(const wxString& text, int32_t style)
{
    MessageBoxEvent message;
    message.text = text;
    message.style = style;
    postEvent<EVT_ID_MESSAGE_BOX>(appObject(), message);
}
