#pragma once
// Reading the driver version that an INF text declares in its "DriverVer"
// line ("DriverVer = 11/16/2018,18.14.47.98"), in the forms in which the
// device set-up interface reports an installed driver: the date as a file
// time (100 ns units since 1601-01-01, midnight, no time-zone conversion) and
// the version as four 16-bit numbers, the first in the top bits.

#include <wx/string.h>

#include <cstdint>
#include <optional>

// The text after the first "=" of the first line that begins with
// "DriverVer" (exactly, no leading blanks), unchanged; the whole line when it
// has no "="; empty when no line begins so.
wxString parseDriverVer(const wxString& infText);

// The file time of a month/day/year date at midnight; none (logged) when the
// date is not a valid calendar date between 1601 and 30827.
std::optional<uint64_t> wxStringDateToFILETIME(const wxString& date);

// a.b.c.d as a·2^48 + b·2^32 + c·2^16 + d, each number cut to 16 bits; a
// missing or non-numeric field counts as 0.
uint64_t parseDriverVersion(const wxString& version);
