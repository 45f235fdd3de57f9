#pragma once
// What both driver actions share: the toolkit's text as the platform layer's
// UTF-8 bytes and back, and a system error's text.

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace drivertexts {

std::string bytesOf(const wxString& text);
wxString textOf(const std::string& bytes);
wxString errorText(uint32_t code);

} // namespace drivertexts
