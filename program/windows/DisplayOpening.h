#pragma once
// The windowed shapes' start of the toolkit. Its failure (a display that is
// named but cannot be opened) would otherwise end the process with a
// success: it is said on standard error and leaves exit code 1.

#include <wx/app.h>

bool openDisplay(wxApp& application, int& argc, wxChar** argv);
