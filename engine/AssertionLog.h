#pragma once
// The toolkit's assertion handler for the whole process: a failed assertion
// is one log line, never a dialog (the service has nobody to answer one).

#include <wx/string.h>

void logToolkitAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                         const wxString& message);
