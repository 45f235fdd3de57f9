/*
 * Formats and parses device addresses. A dot anywhere in the text selects the named form, and both
 * readers share one strict decimal parser that is given the largest value allowed. The result is
 * filled in only once the text has been accepted, so a failed read leaves it unchanged.
 */
#include "foundation/DeviceAddressText.h"

namespace {
constexpr unsigned kAddressBits = 32;

// A whole unsigned decimal number: digits only, no sign, no blanks.
bool wholeDecimal(const wxString& text, unsigned long long max, unsigned long long& out)
{
    if (text.empty())
        return false;
    unsigned long long value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c.GetValue() - '0');
        // Checked before multiplying, so the value cannot overflow: with max 4294967295 and value
        // 429496729, a next digit 5 passes, while 6 is refused because (max - 6) / 10 is
        // 429496728.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}
} // namespace

wxString namedDeviceAddress(const wxString& server, uint32_t address)
{
    return wxString::Format("%s.%u", server, address);
}

wxString numberedDeviceAddress(uint16_t connectionId, uint32_t address)
{
    // Widened before the shift, which would not fit an int: id 2 with address 5 gives 8589934597.
    const unsigned long long combined = (static_cast<unsigned long long>(connectionId) << kAddressBits) | address;
    return wxString::Format("%llu", combined);
}

bool readNamedDeviceAddress(const wxString& text, DeviceAddressText& out)
{
    const size_t dot = text.rfind('.');
    unsigned long long number = 0;
    if (dot == wxString::npos || !wholeDecimal(text.substr(dot + 1), UINT32_MAX, number))
        return false;
    out.named = true;
    out.server = text.substr(0, dot);
    out.address = static_cast<uint32_t>(number);
    out.connectionId = 0;
    return true;
}

bool readDeviceAddress(const wxString& text, DeviceAddressText& out)
{
    if (text.find('.') != wxString::npos)
        return readNamedDeviceAddress(text, out);
    unsigned long long number = 0;
    if (!wholeDecimal(text, UINT64_MAX, number))
        return false;
    out.named = false;
    out.server.clear();
    out.address = static_cast<uint32_t>(number & UINT32_MAX);
    out.connectionId = static_cast<uint16_t>((number >> kAddressBits) & UINT16_MAX);
    return true;
}
