/*
 * Splits a request at its commas and keeps both the pieces and the trimmed whole. After `parse`,
 * `field` reads the stored pieces, while `restAfterComma` searches the whole text again, so a
 * value that holds commas comes back uncut. `integerOf` and `flagOf` turn a text into a value and
 * use no state of the object.
 */
#include "pipe/IPCRequestFields.h"

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <vector>

std::vector<wxString> IPCRequestFields::splitList(const wxString& text)
{
    std::vector<wxString> pieces;
    if (text.empty())
        return pieces;
    // The first piece must exist before the loop, which appends to the last one. "A,,B,," ends as
    // "A", "" and "B".
    pieces.emplace_back();
    for (wxUniChar c : text) {
        if (c == ',')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    // Empty pieces at the end (only commas follow) are no pieces, but a
    // text of commas alone is one empty piece.
    while (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

IPCRequestFields IPCRequestFields::parse(const wxString& received)
{
    IPCRequestFields parsed;
    parsed.receivedText = received;
    parsed.trimmedText = received;
    parsed.trimmedText.Trim(true).Trim(false);
    std::vector<wxString> pieces = splitList(parsed.trimmedText);
    if (pieces.empty())
        return parsed;
    // Pieces past the fourth are not stored; `restAfterComma` still reaches them.
    parsed.count = std::min(pieces.size(), kMaxFields);
    for (size_t i = 0; i < parsed.count; ++i)
        parsed.fields[i] = pieces[i];
    parsed.keywordText = parsed.fields[0];
    parsed.keywordText.Trim(true).Trim(false);
    parsed.keywordText.MakeUpper();
    return parsed;
}

const wxString& IPCRequestFields::field(size_t n) const
{
    static const wxString none;
    return n >= 1 && n <= count ? fields[n - 1] : none;
}

wxString IPCRequestFields::restAfterComma(size_t n) const
{
    size_t position = 0;
    for (size_t seen = 0; seen < n; ++seen) {
        size_t comma = trimmedText.find(',', position);
        if (comma == wxString::npos)
            return wxString();
        // For "USE,5,a,b" and n = 2 the position moves to 4, then 6, and the result is "a,b".
        position = comma + 1;
    }
    return trimmedText.substr(position);
}

int32_t IPCRequestFields::integerOf(const wxString& text)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    long long value = std::strtoll(utf8.data(), nullptr, 10);
    // `strtoll` stops at its own 64-bit limits, so a longer number is held here too: 3000000000
    // gives 2147483647.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IPCRequestFields::flagOf(const wxString& text)
{
    return text.CmpNoCase("TRUE") == 0 || text == "1";
}
