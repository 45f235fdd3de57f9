#pragma once
// Switches USB message logging of the driver link or of a server connection.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class SetDebugLevelPayload : public wxObject {
public:
    uint8_t level = 0; // 1 log USB messages, 0 stop
    wxString text;     // label of the debug run
};
