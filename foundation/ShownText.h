#pragma once
// A text cut to what a window can show. A server may send a notice or an
// error of megabytes, or of thousands of lines; a message box, a list row or
// a line of the log window laid out from all of it freezes the windows for
// many seconds and is unreadable anyway. The windows show at most
// kShownTextCharacters characters and kShownTextLines lines of it, followed
// by "..." where it was cut; the log keeps the whole text.

#include <wx/string.h>

#include <cstddef>

inline constexpr size_t kShownTextCharacters = 2000;
inline constexpr size_t kShownTextLines = 30;

// Whether the text is longer than a window shows; the cost is that of the
// part shown.
bool isTooLongToShow(const wxString& text);
wxString shownText(const wxString& text);
