#include "core/wire/Utf8Text.h"

#include <cstring>

namespace msg {

size_t utf8FitLength(const char* text, size_t length, size_t max)
{
    if (length <= max)
        return length;
    size_t n = max;
    // The first byte left out must begin a character, or the cut splits one.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

size_t writeUtf8Cut(uint8_t* out, size_t maxBytes, const wxString& text)
{
    // A text that does not convert counts as empty.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const size_t n = utf8.data() ? utf8FitLength(utf8.data(), utf8.length(), maxBytes) : 0;
    if (n > 0)
        std::memcpy(out, utf8.data(), n);
    return n;
}

} // namespace msg
