#pragma once
// The automatic-use settings as one report sees them: the keys of the
// automatic-use group that are on, read from the configuration at once. A
// report over hundreds of devices asks this for each device instead of
// reading five keys of the configuration per device. The rules, their keys
// and their precedence are AutoUseKeys'; an application that cannot list a
// group is asked key by key as before.

#include "engine/AutoUseKeys.h"

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <unordered_set>

class Application;

class AutoUseSnapshot {
public:
    explicit AutoUseSnapshot(Application& application);

    // One server's part of the settings: its hub identity text and the start
    // of its keys, made once for all of its devices.
    class Server {
    public:
        const wxString& hubName() const { return hub; }

    private:
        friend class AutoUseSnapshot;
        wxString hub;
        // The server's key in the form the snapshot compares ("/autoshare/"
        // and the identity, in lower case, UTF-8); empty for an empty identity.
        std::string keyStart;
        // Whether any key that is on starts with keyStart.
        bool anyOn = false;
    };

    Server server(const wxString& hubName) const;

    // The name of the first rule in [first, last] that is on for the device
    // (product and vendor ids, address on the server), or nullptr.
    const char* firstOn(const Server& server, AutoUseKeys::Rule first, AutoUseKeys::Rule last, uint16_t idProduct,
                        uint16_t idVendor, uint32_t address) const;

private:
    bool ruleOn(const Server& server, AutoUseKeys::Rule rule, uint16_t idProduct, uint16_t idVendor,
                uint32_t address) const;

    Application& application;
    // False when the application could not list the group: then every
    // question goes to the configuration key by key.
    bool listed = false;
    // The keys that are on, in the compared form.
    std::unordered_set<std::string> on;
    std::string allKey;
};
