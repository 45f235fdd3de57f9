#pragma once
// Which automatic-use settings to delete; "*" means all of them.

#include <wx/object.h>
#include <wx/string.h>

class ClearAutoUsePayload : public wxObject {
public:
    wxString scope;
};
