#include "engine/StringXmlPrinter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// ASCII is widened through a small stack buffer, appended a run at a time.
constexpr size_t kWideRun = 256;
// Most formatted pieces fit here; a longer one is formatted again into a
// string of its length.
constexpr size_t kFormattedRoom = 256;

bool isAscii(char ch)
{
    return static_cast<unsigned char>(ch) < 0x80;
}
} // namespace

StringXmlPrinter::StringXmlPrinter(size_t reserve) : tinyxml2::XMLPrinter(nullptr, false)
{
    out.reserve(reserve);
}

wxString StringXmlPrinter::take()
{
    wxString text;
    if (!malformed)
        text.swap(out);
    return text;
}

void StringXmlPrinter::append(const char* utf8, size_t size)
{
    wchar_t wide[kWideRun];
    for (size_t done = 0; done < size;) {
        const size_t run = std::min(size - done, kWideRun);
        for (size_t i = 0; i < run; ++i) {
            if (!isAscii(utf8[done + i])) {
                // Nothing of this run is appended yet: the rest goes through
                // the toolkit's decoder, which refuses malformed text whole.
                const wxString rest = wxString::FromUTF8(utf8 + done, size - done);
                malformed = malformed || rest.empty();
                out.append(rest);
                return;
            }
            wide[i] = static_cast<wchar_t>(utf8[done + i]);
        }
        out.append(wide, run);
        done += run;
    }
}

void StringXmlPrinter::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char room[kFormattedRoom];
    const int length = std::vsnprintf(room, sizeof room, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof room) {
        append(room, static_cast<size_t>(length));
    } else if (length > 0) {
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        append(longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    va_end(args);
}

void StringXmlPrinter::Write(const char* data, size_t size)
{
    append(data, size);
}

void StringXmlPrinter::Putc(char ch)
{
    if (isAscii(ch))
        out.append(1, static_cast<wchar_t>(ch));
    else
        append(&ch, 1);
}
