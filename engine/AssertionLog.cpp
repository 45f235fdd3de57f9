/*
 * Writes a failed assertion's parts as one comma-separated info line behind the prefix "assert:".
 */
#include "engine/AssertionLog.h"

#include <wx/log.h>

void logToolkitAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                         const wxString& message)
{
    wxLogInfo("assert:%s,%d,%s,%s,%s", file, line, function, condition, message);
}
