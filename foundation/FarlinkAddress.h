#pragma once
// Recognises the address form of a rendezvous (Farlink) server, which is
// configured in the same server list as host names and IP addresses.

#include <wx/string.h>

// True for 21 to 29 characters with exactly one '-' and no ':' or '.'.
bool isFarlinkAddress(const wxString& text);
