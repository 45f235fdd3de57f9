#pragma once
// Pictures from the PNG files compiled into the program. A name that is not
// embedded, or bytes that are no PNG, give an invalid bitmap or icon.

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

wxBitmap loadEmbeddedBitmap(const wxString& name);
wxIcon loadEmbeddedIcon(const wxString& name);
