// The moments of a device's life at which client hooks run, and the stored
// device passwords that a bind answer asks for or confirms. Until hooks and
// stored passwords are configured through their own handlers, no hook runs
// and no password is stored, so these do nothing.

#include "app/LocalApplication.h"

void LocalApplication::runClientHook(const char*, const DeviceEvent&, const wxString&) {}

wxString LocalApplication::findPresavedPassword(uint32_t, uint16_t)
{
    return wxString();
}

void LocalApplication::commitPresavedPassword(uint32_t, uint16_t, const ConnectionState*) {}
