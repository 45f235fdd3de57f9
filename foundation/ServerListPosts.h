#pragma once
// The server-list changes that the windows and the pipe hand to the engine,
// posted to the application object: a server by host and port, or a Farlink
// address as it stands.

#include <wx/string.h>

#include <cstdint>

void postHostPortEvent(int id, const wxString& host, int32_t port);
void postFarlinkEvent(int id, const wxString& address);
