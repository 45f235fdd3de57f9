/*
 * Converts between wxString and 8-bit strings, passing lengths explicitly rather than relying on a
 * terminating zero.
 */
#include "admin/channel/AnsiText.h"

#include <wx/strconv.h>

std::string toAnsi(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

wxString fromAnsi(const std::string& bytes)
{
    return fromAnsi(bytes.data(), bytes.size());
}

wxString fromAnsi(const char* bytes, size_t size)
{
    wxString text = wxString::FromUTF8(bytes, size);
    // FromUTF8 returns an empty text for invalid bytes; Latin-1 has a character for each byte, so
    // E9 alone reads as "é".
    if (text.empty() && size > 0)
        text = wxString(bytes, wxConvISO8859_1, size);
    return text;
}
