/*
 * Looks for a device's hook command under three keys, from the narrowest to the widest: ids with
 * address and server, ids alone, server alone. The first key that exists wins.
 */
#include "engine/ClientHookLookup.h"

#include "contract/Application.h"

std::array<wxString, 3> clientHookKeys(const char* base, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                       const wxString& hubName)
{
    // Vendor 0x46d and product 5 give base + ".046d.0005"; the address is added in decimal.
    const wxString ids = wxString::Format("%s.%04x.%04x", base, unsigned(idVendor), unsigned(idProduct));
    return {wxString::Format("%s.%u.%s", ids, address, hubName), ids, wxString::Format("%s.%s", base, hubName)};
}

bool findClientHook(Application& application, const char* base, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                    const wxString& hubName, ClientHook* hook)
{
    for (const wxString& key : clientHookKeys(base, idVendor, idProduct, address, hubName)) {
        wxString value;
        if (application.configReadString(key, &value)) {
            hook->key = key;
            hook->command = value;
            return true;
        }
    }
    return false;
}
