#pragma once
// The text forms that name one device: "<server>.<address>" (a server's name,
// a dot and the device's address on that server), as the pipe's commands
// take it, the reports show it and the stored passwords key it; and, for a
// device whose server gives no name, one number: the connection id times
// 2^32 plus the address.

#include <wx/string.h>

#include <cstdint>

wxString namedDeviceAddress(const wxString& server, uint32_t address);
wxString numberedDeviceAddress(uint16_t connectionId, uint32_t address);

struct DeviceAddressText {
    bool named = false;
    wxString server; // the named form's
    uint32_t address = 0;
    uint16_t connectionId = 0; // the numbered form's; the named form's server gives it
};

// Either form; the named one is split at its last dot, and its server name
// may be empty. False for an address that is not whole decimal digits or
// exceeds 32 bits, or a number beyond 64 bits (its bits above 47 are
// dropped).
bool readDeviceAddress(const wxString& text, DeviceAddressText& out);
// The named form only.
bool readNamedDeviceAddress(const wxString& text, DeviceAddressText& out);
