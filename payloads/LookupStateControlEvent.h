#pragma once
// Starts, stops or refreshes the lookup service of that exact name, or every
// lookup service when the name is empty.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class LookupStateControlEvent : public wxObject {
public:
    static constexpr int32_t CommandStart = 0;
    static constexpr int32_t CommandStop = 1;
    static constexpr int32_t CommandRefresh = 2;

    LookupStateControlEvent() = default;
    LookupStateControlEvent(const wxString& serviceName, int32_t command) : serviceName(serviceName), command(command)
    { }

    wxString serviceName;
    int32_t command = 0;
};
