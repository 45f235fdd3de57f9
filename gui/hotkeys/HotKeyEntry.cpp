/*
 * Converts hot keys between the stored comma-joined list, HotKeyEntry records and the text shown
 * in the dialog. Reading reports no errors: absent fields become empty and text without a number
 * becomes 0. One table of modifier names serves both formatting and parsing, so the two stay in
 * agreement.
 */
#include "gui/hotkeys/HotKeyEntry.h"

#include "foundation/LeadingInteger.h"

#include <wx/tokenzr.h>

namespace {
struct ModifierName {
    unsigned flag;
    const char* name;
};
// In the order the text form names them.
const ModifierName kModifierNames[] = {{4, "SHIFT"}, {2, "CTRL"}, {1, "ALT"}, {8, "WIN"}};

int leadingInteger(const wxString& text)
{
    return readLeadingInteger(text).value;
}

// The leading decimal digits as an unsigned 32-bit number (0 without any).
uint32_t leadingUnsigned(const wxString& text)
{
    // The 64-bit sum cannot overflow, as it is checked after each digit: "4294967296" stops at the
    // limit and gives 4294967295.
    uint64_t value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c.GetValue() - '0');
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

wxString nextField(wxStringTokenizer& fields)
{
    return fields.HasMoreTokens() ? fields.GetNextToken() : wxString();
}
} // namespace

std::vector<HotKeyEntry> readHotKeyEntries(const wxString& stored)
{
    std::vector<HotKeyEntry> entries;
    // With a comma as delimiter the tokenizer returns empty fields too, so "U,,5,2,51" keeps its
    // places: no server, address 5, modifiers 2, key 51.
    wxStringTokenizer fields(stored, ",");
    while (fields.HasMoreTokens()) {
        HotKeyEntry entry;
        entry.use = nextField(fields) == "U";
        entry.server = nextField(fields);
        entry.address = leadingUnsigned(nextField(fields));
        entry.modifiers = leadingInteger(nextField(fields));
        entry.keyCode = leadingInteger(nextField(fields));
        entries.push_back(entry);
    }
    return entries;
}

wxString formatHotKeyEntries(const std::vector<HotKeyEntry>& entries)
{
    wxString out;
    for (const HotKeyEntry& e : entries)
        out += wxString::Format("%s%s,%s,%u,%d,%d", out.empty() ? "" : ",", e.use ? "U" : "S", e.server,
                                static_cast<unsigned>(e.address), e.modifiers, e.keyCode);
    return out;
}

bool serialFitsHotKeyEntry(const wxString& serial)
{
    return serial.Find(',') == wxNOT_FOUND;
}

// Names follow the table, not the bit values: 6 gives "SHIFT+CTRL".
wxString formatHotKeyModifiers(unsigned flags)
{
    wxString out;
    for (const ModifierName& m : kModifierNames)
        if (flags & m.flag)
            out += (out.empty() ? "" : "+") + wxString(m.name);
    return out;
}

// Searches for each name anywhere in the text, so order and separators do not matter; "CTRL+3"
// gives 2.
unsigned parseHotKeyModifiers(const wxString& text)
{
    unsigned flags = 0;
    for (const ModifierName& m : kModifierNames)
        if (text.Contains(m.name))
            flags |= m.flag;
    return flags;
}

// Meant for the digit keys, codes 48 to 57: 51 becomes "3".
wxString formatKeyCode(int keyCode)
{
    return wxString::Format("%u", static_cast<unsigned>(keyCode - 48));
}

// Takes what follows the last "+", or the whole text without one: "CTRL+3" gives 3 + 48 = 51. Text
// without a number gives 48, the key 0.
int parseKeyCode(const wxString& text)
{
    return leadingInteger(text.AfterLast('+')) + 48;
}

wxString formatHotKey(unsigned modifiers, int keyCode)
{
    return formatHotKeyModifiers(modifiers) + "+" + formatKeyCode(keyCode);
}
