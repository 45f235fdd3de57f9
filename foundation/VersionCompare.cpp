/*
 * Splits both texts into three numbers and compares them from the left; the first pair that
 * differs decides.
 */
#include "foundation/VersionCompare.h"

#include "foundation/LeadingInteger.h"

#include <array>

namespace {
using VersionParts = std::array<int32_t, 3>;

int32_t partValue(const wxString& text)
{
    // A part beyond 32 bits keeps its clamped value, so it still orders
    // above every smaller number.
    return readLeadingInteger(text).value;
}

VersionParts splitVersion(const wxString& text)
{
    const size_t first = text.find('.');
    if (first == wxString::npos) {
        const int32_t whole = partValue(text);
        return {whole, whole, whole};
    }
    const size_t last = text.rfind('.');
    const int32_t major = partValue(text.substr(0, first));
    const int32_t patch = partValue(text.substr(last + 1));
    if (first == last)
        return {major, patch, patch};
    return {major, partValue(text.substr(first + 1, last - first - 1)), patch};
}
} // namespace

// Equal versions give false, so a negated call means "a is at least b".
bool compareVersions(const wxString& a, const wxString& b)
{
    const VersionParts left = splitVersion(a);
    const VersionParts right = splitVersion(b);
    if (left[0] != right[0])
        return left[0] < right[0];
    if (left[1] != right[1])
        return left[1] < right[1];
    return left[2] < right[2];
}
