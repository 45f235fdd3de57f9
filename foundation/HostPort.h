#pragma once
// Splitting of the host:port texts that users type for servers and reverse
// clients. IPv6 addresses are accepted bare (fe80::1, default port) or in
// brackets ([fe80::1]:8080).

#include <wx/string.h>

#include <cstdint>

// Sets host and port from the text (white space at both ends ignored). A text
// without a port, or whose port holds no digits or does not fit in 32 bits,
// gives the default port. The port is not checked against 0..65535.
void splitHostPort(const wxString& text, wxString& host, int32_t& port, int32_t defaultPort);
