/*
 * Decodes PNG data found by resource name into a bitmap, and turns that bitmap into an icon.
 */
#include "gui/EmbeddedIcon.h"

#include "foundation/Resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <string>

wxBitmap loadEmbeddedBitmap(const wxString& name)
{
    const std::string bytes = resourceBytes(getResource(name));
    if (bytes.empty())
        return wxBitmap();
    // The stream reads the bytes in place without copying them, so the string must outlive the
    // decoding.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return wxBitmap(image);
}

wxIcon loadEmbeddedIcon(const wxString& name)
{
    const wxBitmap bitmap = loadEmbeddedBitmap(name);
    wxIcon icon;
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}
