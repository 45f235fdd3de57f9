/*
 * The answer is the lookup's own result; the value it reads is dropped.
 */
#include "pipe/IPCConfigPresence.h"

#include "contract/Application.h"
#include "pipe/IPCRequestFields.h"

wxString configHasKey(IPCCommandContext& c)
{
    wxString value;
    return c.application.configReadString(c.request.field(2), &value) ? "TRUE" : "FALSE";
}
