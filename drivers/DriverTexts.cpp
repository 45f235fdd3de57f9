/*
 * Converts between wxString and UTF-8 std::string; both directions pass C strings, so text ends at
 * its first zero byte.
 */
#include "drivers/DriverTexts.h"

#include "platform/DeviceErrors.h"

namespace drivertexts {

std::string bytesOf(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

wxString textOf(const std::string& bytes)
{
    return wxString::FromUTF8(bytes.c_str());
}

wxString errorText(uint32_t code)
{
    return textOf(platform::windowsErrorText(code));
}

} // namespace drivertexts
