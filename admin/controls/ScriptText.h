#pragma once
// The texts of an administration script: its byte strings meet the
// toolkit's wxString in one of two encodings, strict UTF-8 (an invalid
// sequence gives an empty text, and a text ends at its first NUL) or the
// system's code page, read the same way under every locale (AnsiText: UTF-8,
// or Latin-1 for bytes that are not UTF-8). Beside the conversions, the text
// functions the script is given.

#include <wx/string.h>

#include <string>

namespace script_text {

wxString fromUtf8(const std::string& bytes);
std::string toUtf8(const wxString& text);
wxString fromCodePage(const std::string& bytes);
std::string toCodePage(const wxString& text);

// The 32 bits of the number read as unsigned.
unsigned int sizeT(int value);
// The toolkit string's length in its own units: code points here (wchar_t is
// 32 bits wide), where Windows counts UTF-16 units.
int wxStringLen(const wxString& text);
// At most count bytes from start; a start past the end raises out_of_range.
std::string subStr(const std::string& text, int start, int count);
// White space trimmed at both ends, then every CR and LF removed.
std::string removeCRLFAndTrim(const std::string& text);
// What a toolkit string of a text of that many bytes takes at most: a wide
// character a byte, and the UTF-8 form it may keep beside them.
size_t wxStringBytes(size_t textBytes);
// One log record with the text as its message, taken literally; a text
// longer than kMaxLogBytes is cut there with a mark, so that a script cannot
// fill the log with megabytes in one record.
constexpr size_t kMaxLogBytes = 16u << 10;
void logMessage(const std::string& text);
void logError(const std::string& text);
std::string clientVersion();

} // namespace script_text
