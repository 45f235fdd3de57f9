/*
 * Replies TRUE or FALSE by the read's success; the value itself is dropped.
 */
#include "service/IPCConfigPresence.h"

#include "app/interface/Application.h"
#include "service/IPCRequestFields.h"

wxString configHasKey(IPCCommandContext& c)
{
    wxString value;
    return c.application.configReadString(c.request.field(2), &value) ? "TRUE" : "FALSE";
}
