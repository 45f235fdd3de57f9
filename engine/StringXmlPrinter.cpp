#include "engine/StringXmlPrinter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Most formatted pieces fit here; a longer one is formatted again into a
// string of its length.
constexpr size_t kFormattedRoom = 256;
// Bytes a step of the widening.
constexpr size_t kWidenBlock = 16;

// Widens the bytes into `to`; false when one of them is beyond ASCII (then
// what was written there means nothing). Blocks of a fixed length and no
// early exit, so that the compiler widens many bytes a step.
inline bool widenAscii(const char* __restrict from, size_t size, wchar_t* __restrict to)
{
    unsigned char seen = 0;
    size_t i = 0;
    for (; i + kWidenBlock <= size; i += kWidenBlock)
        for (size_t k = 0; k < kWidenBlock; ++k) {
            seen |= static_cast<unsigned char>(from[i + k]);
            to[i + k] = static_cast<wchar_t>(static_cast<unsigned char>(from[i + k]));
        }
    for (; i < size; ++i) {
        seen |= static_cast<unsigned char>(from[i]);
        to[i] = static_cast<wchar_t>(static_cast<unsigned char>(from[i]));
    }
    return seen < 0x80;
}
} // namespace

StringXmlPrinter::StringXmlPrinter(size_t reserve) : tinyxml2::XMLPrinter(nullptr, false)
{
    out.reserve(reserve);
}

wxString StringXmlPrinter::take()
{
    flush();
    wxString text;
    if (!malformed)
        text.swap(out);
    return text;
}

void StringXmlPrinter::flush()
{
    convert(stage.data(), staged);
    staged = 0;
}

void StringXmlPrinter::convert(const char* utf8, size_t size)
{
    for (size_t done = 0; done < size;) {
        const size_t run = std::min(size - done, kStageRoom);
        if (!widenAscii(utf8 + done, run, widened.data())) {
            // Everything before this run was ASCII, so the run starts a
            // character: the rest decodes as one.
            appendDecoded(utf8 + done, size - done);
            return;
        }
        out.append(widened.data(), run);
        done += run;
    }
}

void StringXmlPrinter::appendDecoded(const char* utf8, size_t size)
{
    // The toolkit's decoder refuses malformed text whole.
    const wxString decoded = wxString::FromUTF8(utf8, size);
    malformed = malformed || decoded.empty();
    out.append(decoded);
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
        Write(room, static_cast<size_t>(length));
    } else if (length > 0) {
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        Write(longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    va_end(args);
}

void StringXmlPrinter::Write(const char* data, size_t size)
{
    if (size > kStageRoom - staged) {
        flush();
        if (size > kStageRoom) {
            convert(data, size);
            return;
        }
    }
    std::memcpy(stage.data() + staged, data, size);
    staged += size;
}

void StringXmlPrinter::Putc(char ch)
{
    // A quote or a bracket around every attribute and element: no copy call.
    if (staged == kStageRoom)
        flush();
    stage[staged++] = ch;
}
