/*
 * Finds the driver version entry in an INF text, and turns a date or a dotted version into a
 * number that can be compared. parseDriverVer returns the entry's value unsplit, whereas the two
 * number readers each take just a date or just a version. Those two share the field splitter and
 * low16, so a missing or non-numeric field reads as 0: the date check refuses that, the version
 * accepts it.
 */
#include "foundation/DriverVersion.h"

#include "platform/DeviceErrors.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cstdlib>
#include <vector>

namespace {
// 86400 seconds of 10,000,000 ticks each, a tick being 100 nanoseconds.
constexpr uint64_t kTicksPerDay = 864000000000ull;

// Fields between separators; empty fields count, a separator at the end adds none.
std::vector<wxString> splitFields(const wxString& text, wxUniChar separator)
{
    std::vector<wxString> fields;
    wxString rest = text;
    while (!rest.empty()) {
        int at = rest.Find(separator);
        if (at == wxNOT_FOUND) {
            fields.push_back(rest);
            break;
        }
        fields.push_back(rest.Left(static_cast<size_t>(at)));
        rest = rest.Mid(static_cast<size_t>(at) + 1);
    }
    return fields;
}

// A decimal number as strtol reads it (leading blanks and a sign allowed),
// cut to its low 16 bits; 0 when there is no number.
uint16_t low16(const std::vector<wxString>& fields, size_t index)
{
    if (index >= fields.size())
        return 0;
    wxScopedCharBuffer text = fields[index].utf8_str();
    return static_cast<uint16_t>(std::strtol(text.data(), nullptr, 10));
}

bool leapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table.
unsigned daysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

uint64_t daysSince1601(unsigned year, unsigned month, unsigned day)
{
    uint64_t days = 0;
    for (unsigned y = 1601; y < year; ++y)
        days += leapYear(y) ? 366 : 365;
    for (unsigned m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    // The day counts from 1, so 1 January 1601 gives 0 and 1 February 1601 gives 31.
    return days + day - 1;
}
} // namespace

wxString parseDriverVer(const wxString& infText)
{
    wxStringTokenizer lines(infText, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        wxString line = lines.GetNextToken();
        if (line.EndsWith("\r"))
            line.RemoveLast();
        // The match is case-sensitive and starts at the line's first character; the first such
        // line decides, even when it has no equals sign.
        if (!line.StartsWith("DriverVer"))
            continue;
        int equals = line.Find('=');
        return equals == wxNOT_FOUND ? line : line.Mid(static_cast<size_t>(equals) + 1);
    }
    return wxString();
}

std::optional<uint64_t> wxStringDateToFILETIME(const wxString& date)
{
    std::vector<wxString> fields = splitFields(date, '/');
    unsigned month = low16(fields, 0);
    unsigned day = low16(fields, 1);
    unsigned year = low16(fields, 2);
    // The month is tested before daysInMonth uses it as an index. 1601 is where FILETIME starts,
    // and 30827 is the last year SYSTEMTIME can hold.
    if (month < 1 || month > 12 || year < 1601 || year > 30827 || day < 1 || day > daysInMonth(year, month)) {
        uint32_t code = platform::winerr::InvalidParameter;
        wxLogError("SystemTimeToFileTime error,  %s (0x%08x)", platform::windowsErrorText(code), code);
        return std::nullopt;
    }
    return daysSince1601(year, month, day) * kTicksPerDay;
}

uint64_t parseDriverVersion(const wxString& version)
{
    std::vector<wxString> fields = splitFields(version, '.');
    uint64_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 16) | low16(fields, i);
    return value;
}
