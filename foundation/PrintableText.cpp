/*
 * Escapes control characters by copying the part before the first one whole and then going on
 * character by character. A line feed comes out as the four characters \x0A.
 */
#include "foundation/PrintableText.h"

#include <algorithm>

bool isControlCharacter(wxUniChar c)
{
    const auto code = c.GetValue();
    // The space (0x20) and 0xA0 lie just outside the two ranges.
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

wxString printableText(const wxString& text)
{
    // Most names hold nothing to escape: they go back as they are.
    auto first = std::find_if(text.begin(), text.end(), isControlCharacter);
    if (first == text.end())
        return text;
    wxString out(text.begin(), first);
    out.reserve(text.length() + 8);
    for (auto it = first; it != text.end(); ++it) {
        const wxUniChar c = *it;
        if (isControlCharacter(c))
            out << wxString::Format("\\x%02X", static_cast<unsigned>(c.GetValue()));
        else
            out << c;
    }
    return out;
}
