#include "engine/StringXmlPrinter.h"

#include "payloads/XmlValueCodec.h"

#include <wx/string.h>

#include <cstdarg>
#include <cstdio>

namespace {
// Most formatted pieces fit here; a longer one is formatted again into a
// string of its length.
constexpr size_t kFormattedRoom = 256;
// Bytes a step of the ASCII check.
constexpr size_t kScanBlock = 32;

// Whether every byte is ASCII. Blocks of a fixed length and no early exit
// within one, so that the compiler checks many bytes a step.
bool allAscii(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    for (; i + kScanBlock <= size; i += kScanBlock) {
        unsigned char seen = 0;
        for (size_t k = 0; k < kScanBlock; ++k)
            seen |= bytes[i + k];
        if (seen >= 0x80)
            return false;
    }
    unsigned char seen = 0;
    for (; i < size; ++i)
        seen |= bytes[i];
    return seen < 0x80;
}
} // namespace

StringXmlPrinter::StringXmlPrinter(size_t reserve) : tinyxml2::XMLPrinter(nullptr, false)
{
    out.reserve(reserve);
}

std::string StringXmlPrinter::take()
{
    std::string text;
    text.swap(out);
    if (allAscii(text) || XmlValueCodec::isValidUtf8(text.c_str()))
        return text;
    // The toolkit's decoder refuses malformed text whole; what it takes
    // travels in the strict encoder's form.
    return XmlValueCodec::toUtf8(wxString::FromUTF8(text.data(), text.size()));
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
        out.append(room, static_cast<size_t>(length));
    } else if (length > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(length) + 1, format, again);
        out.resize(at + static_cast<size_t>(length));
    }
    va_end(again);
    va_end(args);
}

void StringXmlPrinter::Write(const char* data, size_t size)
{
    out.append(data, size);
}

void StringXmlPrinter::Putc(char ch)
{
    out.push_back(ch);
}
