#pragma once
// A pipe request split the way the dispatcher reads it: the keyword (field 1
// trimmed and upper-cased), fields 2 to 4 exactly as split, and the rest of
// the trimmed request after a given comma for values that hold commas.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class IPCRequestFields {
public:
    static constexpr size_t kMaxFields = 4;

    static IPCRequestFields parse(const wxString& received);
    // A comma list split by the same rules, without a limit on the count:
    // an empty piece between two commas is a piece, empty pieces at the end
    // are not, a text of commas alone is one empty piece, an empty text none.
    static std::vector<wxString> splitList(const wxString& text);

    const wxString& received() const { return receivedText; }
    const wxString& keyword() const { return keywordText; }
    // Field n (1-based); empty when the request has no such field. Field 1
    // is given as split, before trimming and upper-casing.
    const wxString& field(size_t n) const;
    size_t fieldCount() const { return count; }
    bool hasThreeFields() const { return count >= 3; }
    // The trimmed request after its n-th comma, commas included; empty when
    // it has fewer commas.
    wxString restAfterComma(size_t n) const;

    // The leading decimal integer of a text: optional white space, optional
    // sign, digits, as a signed 32-bit value (held at its range); 0 without
    // digits.
    static int32_t integerOf(const wxString& text);
    // "TRUE" in any letter case, or "1".
    static bool flagOf(const wxString& text);

private:
    wxString receivedText;
    wxString trimmedText;
    wxString keywordText;
    wxString fields[kMaxFields];
    size_t count = 0;
};
