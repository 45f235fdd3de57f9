#include "foundation/ShownText.h"

namespace {

constexpr const char* kCutMark = "...";

// Where the shown part ends: after kShownTextCharacters characters or
// before the line break that would start line kShownTextLines + 1,
// whichever comes first; the text's end when neither does.
wxString::const_iterator shownEnd(const wxString& text)
{
    size_t characters = 0;
    size_t lines = 1;
    for (auto it = text.begin(); it != text.end(); ++it, ++characters) {
        if (characters == kShownTextCharacters)
            return it;
        if (*it == '\n' && ++lines > kShownTextLines)
            return it;
    }
    return text.end();
}

} // namespace

bool isTooLongToShow(const wxString& text)
{
    return shownEnd(text) != text.end();
}

wxString shownText(const wxString& text)
{
    const auto end = shownEnd(text);
    if (end == text.end())
        return text;
    return wxString(text.begin(), end) + kCutMark;
}
