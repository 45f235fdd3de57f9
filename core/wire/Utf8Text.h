#pragma once
// The one cut of a text to a byte budget on the wire: UTF-8, never splitting
// a character, so that every fixed text field (login names, nicknames,
// serials, debug labels) ends on a character boundary.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

namespace msg {

// Bytes of a UTF-8 text that fit into max bytes without splitting a
// character.
size_t utf8FitLength(const char* text, size_t length, size_t max);

// Writes the UTF-8 form of a text at out, cut to at most maxBytes; the bytes
// after it stay as they are. Gives the number of bytes written.
size_t writeUtf8Cut(uint8_t* out, size_t maxBytes, const wxString& text);

} // namespace msg
