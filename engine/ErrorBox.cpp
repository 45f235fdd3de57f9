/*
 * Builds the error-style message box event that postErrorBox sends.
 */
#include "engine/ErrorBox.h"

MessageBoxEvent errorBox(const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    return box;
}
