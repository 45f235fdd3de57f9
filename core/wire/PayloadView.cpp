/*
 * Reads fields of a message payload without passing its stated length. Integers go through
 * covers(), while byte arrays and texts are clipped to what remains.
 */
#include "core/wire/PayloadView.h"

#include "core/wire/Message.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cstring>

// The view borrows the block, which must be non-null and outlive it.
PayloadView::PayloadView(const uint8_t* message) : data(msg::payload(message)), size(msg::payloadLength(message)) { }

// A partly covered field is copied in part: 16 bytes at offset 168 of a 170-byte payload yield 2,
// and the rest stay zero from bytes().
void PayloadView::copy(size_t offset, uint8_t* out, size_t width) const
{
    if (offset >= size)
        return;
    std::memcpy(out, data + offset, std::min<size_t>(width, size - offset));
}

uint8_t PayloadView::u8(size_t offset) const
{
    return covers(offset, 1) ? data[offset] : 0;
}

uint16_t PayloadView::u16(size_t offset) const
{
    return covers(offset, 2) ? msg::readLe16(data + offset) : 0;
}

uint32_t PayloadView::u32(size_t offset) const
{
    return covers(offset, 4) ? msg::readLe32(data + offset) : 0;
}

size_t PayloadView::textLength(size_t offset, size_t width) const
{
    if (offset >= size)
        return 0;
    // The check above keeps this subtraction from wrapping, and the minimum makes OpenEnded mean
    // the rest of the payload.
    const size_t limit = std::min<size_t>(width, size - offset);
    const void* nul = std::memchr(data + offset, 0, limit);
    return nul ? static_cast<const uint8_t*>(nul) - (data + offset) : limit;
}

wxString PayloadView::utf8(size_t offset, size_t width) const
{
    const size_t n = textLength(offset, width);
    if (n == 0)
        return wxString();
    return wxString::FromUTF8(reinterpret_cast<const char*>(data + offset), n);
}

wxString PayloadView::local(size_t offset, size_t width) const
{
    const size_t n = textLength(offset, width);
    if (n == 0)
        return wxString();
    const char* text = reinterpret_cast<const char*>(data + offset);
    wxString decoded(text, wxConvLibc, n);
    // Every byte has a meaning in a Windows code page; where the locale's
    // charset rejects the bytes, Latin-1 keeps the text readable.
    if (decoded.empty())
        decoded = wxString(text, wxConvISO8859_1, n);
    return decoded;
}
