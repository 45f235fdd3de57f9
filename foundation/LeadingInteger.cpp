/*
 * Reads the text once from left to right, gathering the digits without their sign; the sign is
 * applied at the end, because the negative range reaches one further than the positive.
 */
#include "foundation/LeadingInteger.h"

#include <limits>

namespace {
bool isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

LeadingInteger readLeadingInteger(const wxString& text)
{
    // Accumulated as a magnitude in 64 bits and stopped once it can no longer
    // fit, so that a long run of digits never overflows the accumulator.
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    LeadingInteger result;
    size_t pos = 0;
    const size_t length = text.length();
    while (pos < length && isBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < length && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int64_t magnitude = 0;
    bool anyDigit = false;
    bool overflow = false;
    for (; pos < length && isDigit(text[pos]); ++pos) {
        anyDigit = true;
        // The magnitude is at most 2147483648 before each step, so ten times that plus a digit
        // fits easily in 64 bits. Digits after an overflow are passed over.
        if (!overflow) {
            magnitude = magnitude * 10 + (static_cast<int>(text[pos].GetValue()) - '0');
            overflow = magnitude > limit;
        }
    }
    if (!anyDigit)
        return result;
    // 2147483648 is let through by the loop because it is valid after a minus sign; without one it
    // is one too large.
    if (!negative && magnitude == limit)
        overflow = true;
    if (overflow) {
        result.status = LeadingIntegerStatus::OutOfRange;
        result.value = negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
        return result;
    }
    result.status = LeadingIntegerStatus::Ok;
    // Negated while still 64 bits wide, so the lowest value is formed without overflow.
    result.value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return result;
}
