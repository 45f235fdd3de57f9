#pragma once
// Ordering of dotted version texts (major.minor.patch) reported by servers
// and by the update check.

#include <wx/string.h>

// True when version a is lower than version b. The parts compare as numbers
// (5.1.3 < 5.1.10). A text with one dot uses its second number for both
// minor and patch (3.8 reads as 3.8.8); a text without a dot uses its one
// number for all three. A part without digits is 0.
bool compareVersions(const wxString& a, const wxString& b);
