#pragma once
// The stored hot keys ("/General/HotKeys"): entries of five fields, kind
// ("U" use, anything else stop using), server serial, device address,
// modifier flags and virtual-key code, every field and entry joined by ",".
// And the text form the dialog shows, e.g. "CTRL+3".

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

class HotKeyEntry : public wxObject {
public:
    HotKeyEntry() = default;
    HotKeyEntry(bool use, const wxString& server, uint32_t address, int modifiers, int keyCode)
        : use(use), server(server), address(address), modifiers(modifiers), keyCode(keyCode)
    { }
    ~HotKeyEntry() override = default;
    HotKeyEntry(const HotKeyEntry&) = default;
    HotKeyEntry& operator=(const HotKeyEntry&) = default;

    bool use = false;
    wxString server;
    uint32_t address = 0;
    int modifiers = 0;
    int keyCode = 0;
};

// Each run of five fields is one entry; fields missing at the end read empty.
std::vector<HotKeyEntry> readHotKeyEntries(const wxString& stored);
wxString formatHotKeyEntries(const std::vector<HotKeyEntry>& entries);

// A serial that would change the stored list's fields (it holds a ",")
// cannot name an entry.
bool serialFitsHotKeyEntry(const wxString& serial);

wxString formatHotKeyModifiers(unsigned flags);
unsigned parseHotKeyModifiers(const wxString& text);
wxString formatKeyCode(int keyCode);
int parseKeyCode(const wxString& text);
// formatHotKeyModifiers + "+" + formatKeyCode.
wxString formatHotKey(unsigned modifiers, int keyCode);
