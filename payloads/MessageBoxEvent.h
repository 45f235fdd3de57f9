#pragma once
// A text for the user: the main window shows it with the given message-box
// style; the service's console controller only logs it.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class MessageBoxEvent : public wxObject {
public:
    // The two styles in use: OK with an error icon, OK with an information icon.
    static constexpr int32_t StyleError = 516;
    static constexpr int32_t StyleInformation = 2052;

    wxString text;
    int32_t style = 0;
};
