#pragma once
// The enciphered administration block that a server sent, with the
// connection and server it came from, for opening the administration window.

#include "payloads/ConnectionBytes.h"

#include <wx/string.h>

class StartServerAdminPayload : public ConnectionBytes {
public:
    wxString serverName;
};
