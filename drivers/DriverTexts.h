#pragma once
// What both driver actions share: the toolkit's text as the platform layer's
// UTF-8 bytes and back, a system error's text, and the results an action
// returns, which become the program's exit code.

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace drivertexts {

constexpr int kActionSucceeded = 0;
constexpr int kActionFailed = 1;

std::string bytesOf(const wxString& text);
wxString textOf(const std::string& bytes);
wxString errorText(uint32_t code);

} // namespace drivertexts
