#pragma once
// Reads the decimal number at the start of a text the way the C library's
// strtol does (white space, an optional sign, then digits up to the first
// other character), without strtol's silent wrap to LONG_MAX on overflow
// being mistaken for a real value.

#include <wx/string.h>

#include <cstdint>

enum class LeadingIntegerStatus {
    Ok,         // digits were read and the value fits
    NoDigits,   // no digit after the optional white space and sign; value is 0
    OutOfRange, // digits were read but exceed 32 bits; value is clamped
};

struct LeadingInteger {
    LeadingIntegerStatus status = LeadingIntegerStatus::NoDigits;
    int32_t value = 0;
};

LeadingInteger readLeadingInteger(const wxString& text);
