#pragma once
// Where the hook of one moment of a device's life is configured: the kind's
// base key ("/Events/onClientAfterBind", ...) with, in this order, the
// device's vendor and product ids, address and hub identity text
// (".%04x.%04x.%u.%s"), the ids alone (".%04x.%04x"), or the hub identity
// text alone (".%s"). The first key that exists is the hook, even when its
// value is empty; the base key itself is never read.

#include <wx/string.h>

#include <array>
#include <cstdint>

class Application;

struct ClientHook {
    wxString key;
    wxString command;
};

// The three keys in lookup order.
std::array<wxString, 3> clientHookKeys(const char* base, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                       const wxString& hubName);
// False when none of the three keys exists.
bool findClientHook(Application& application, const char* base, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                    const wxString& hubName, ClientHook* hook);
