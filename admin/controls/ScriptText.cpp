/*
 * Converts script texts to and from wxString and carries out the text and log functions built on
 * that. Trimming goes through the code-page form, which falls back to Latin-1, while log texts go
 * through strict UTF-8.
 */
#include "admin/controls/ScriptText.h"

#include "admin/channel/AnsiText.h"
#include "contract/ProductIdentity.h"

#include <wx/log.h>

namespace script_text {

wxString fromUtf8(const std::string& bytes)
{
    return wxString::FromUTF8(bytes.c_str());
}

std::string toUtf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString fromCodePage(const std::string& bytes)
{
    return fromAnsi(bytes);
}

std::string toCodePage(const wxString& text)
{
    return toAnsi(text);
}

unsigned int sizeT(int value)
{
    return static_cast<unsigned int>(value);
}

int wxStringLen(const wxString& text)
{
    return static_cast<int>(text.length());
}

// subStr("abcdef", 2, -1) gives "cdef".
std::string subStr(const std::string& text, int start, int count)
{
    // Negative values are read as unsigned sizes: a huge start, an unlimited count.
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

std::string removeCRLFAndTrim(const std::string& text)
{
    wxString result = fromCodePage(text);
    result.Trim(true);
    result.Trim(false);
    // "  a\r\nb " has been trimmed to "a\r\nb" and now becomes "ab": the parts are joined without
    // a space.
    result.Replace("\r", "");
    result.Replace("\n", "");
    return toCodePage(result);
}

// With a four-byte wchar_t, ten bytes of text count as sizeof(wxString) + 10 * 5.
size_t wxStringBytes(size_t textBytes)
{
    return sizeof(wxString) + textBytes * (sizeof(wchar_t) + 1);
}

namespace {

// At most kMaxLogBytes, not inside a UTF-8 sequence.
wxString logText(const std::string& text)
{
    if (text.size() <= kMaxLogBytes)
        return fromUtf8(text);
    // Steps back while the first byte left out is a continuation byte, so a three-byte character
    // starting at 16383 is left out whole. A split sequence would make the strict conversion
    // return an empty text.
    size_t end = kMaxLogBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return fromUtf8(text.substr(0, end)) + "[...]";
}

} // namespace

void logMessage(const std::string& text)
{
    wxLogMessage("%s", logText(text));
}

void logError(const std::string& text)
{
    wxLogError("%s", logText(text));
}

std::string clientVersion()
{
    return kProductVersion;
}

} // namespace script_text
