/*
 * Tells a Farlink address by its shape alone: the length is tested first, then the text is scanned
 * once for each of the three separators that matter.
 */
#include "foundation/FarlinkAddress.h"

namespace {
constexpr size_t kShortestFarlink = 21;
constexpr size_t kLongestFarlink = 29;

size_t countOf(const wxString& text, wxUniChar wanted)
{
    size_t count = 0;
    for (wxUniChar c : text)
        if (c == wanted)
            ++count;
    return count;
}
} // namespace

bool isFarlinkAddress(const wxString& text)
{
    const size_t length = text.length();
    if (length < kShortestFarlink || length > kLongestFarlink)
        return false;
    return countOf(text, ':') == 0 && countOf(text, '.') == 0 && countOf(text, '-') == 1;
}
