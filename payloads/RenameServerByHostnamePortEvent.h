#pragma once
// A new name for the server reached at host and port.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class RenameServerByHostnamePortEvent : public wxObject {
public:
    wxString host;
    int32_t port = 0;
    wxString newName;
};
