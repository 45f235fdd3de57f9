#pragma once
// Icons and bitmaps from the PNG files compiled into the program. A name that
// is not embedded gives an invalid icon (IsOk() false), never a failure.

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

wxBitmap loadEmbeddedBitmap(const wxString& name);
wxIcon loadEmbeddedIcon(const wxString& name);
