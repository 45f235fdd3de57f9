#include "admin/channel/AnsiText.h"

#include <wx/strconv.h>

std::string toAnsi(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(wxConvLibc);
    return std::string(bytes.data(), bytes.length());
}

wxString fromAnsi(const std::string& bytes)
{
    return wxString(bytes.data(), wxConvLibc, bytes.size());
}
