#pragma once
// The five configuration keys that can make one device used automatically,
// built from the hub identity text of its server, its product and vendor ids
// and its address on the server, with the name of each rule. A rule is on
// when its key holds exactly "1". The order of `rules` is their precedence:
// the first rule that is on names the device's automatic use.
//
// The hub identity text names a server in these keys, in the hook keys and
// in the stored device passwords: the server's serial (its name when the
// application qualifies by name), then "|" and the interface name when the
// application qualifies by interface and the name is not empty.

#include <wx/string.h>

#include <array>
#include <cstdint>

class Application;

wxString qualifiedHubName(const Application& application, const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName);

class AutoUseKeys {
public:
    enum Rule { All, Hub, DevicePort, Device, Port, RuleCount };

    struct Entry {
        const char* name;  // "all", "server", "devicePort", "device", "port"
        wxString key;
    };

    AutoUseKeys(const wxString& hubName, uint16_t idProduct, uint16_t idVendor, uint32_t address);

    const wxString& key(Rule rule) const { return entries[rule].key; }
    const std::array<Entry, RuleCount>& rules() const { return entries; }

    // The value of every key as the configuration holds it; a missing key
    // reads as the empty text.
    std::array<wxString, RuleCount> read(Application& application) const;
    static bool isOn(const wxString& value) { return value == "1"; }
    // The name of the first rule that is on, "not-set" when none is.
    const char* ruleInForce(Application& application) const;
    bool anyOn(Application& application) const;

private:
    std::array<Entry, RuleCount> entries;
};
