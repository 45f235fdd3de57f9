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
// application qualifies by interface and the name is not empty. The server
// supplies those texts and they become configuration key paths, so each part
// must pass isConfigKeyPart; a server whose identity does not gets the empty
// text (and a log line), and the keys of an empty identity are never read or
// written. A server not yet logged in may have no identity yet: it gets the
// empty text without a log line.

#include <wx/string.h>

#include <array>
#include <cstdint>

class Application;
class ConnectionState;

wxString qualifiedHubName(const Application& application, const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName);
// The hub identity text of a connection's server; empty for a null record
// or one without its connection event yet.
wxString hubNameOf(const Application& application, const ConnectionState* record);

class AutoUseKeys {
public:
    enum Rule { All, Hub, DevicePort, Device, Port, RuleCount };

    struct Entry {
        const char* name; // "all", "server", "devicePort", "device", "port"
        wxString key;
    };

    // With an empty hub name only the "all" rule has a key; the others are
    // empty, read as off and are never written.
    AutoUseKeys(const wxString& hubName, uint16_t idProduct, uint16_t idVendor, uint32_t address);

    // "all", "server", "devicePort", "device", "port".
    static const char* ruleName(Rule rule);

    const wxString& key(Rule rule) const { return entries[rule].key; }
    const std::array<Entry, RuleCount>& rules() const { return entries; }

    // The value of every key as the configuration holds it; a missing key
    // reads as the empty text.
    std::array<wxString, RuleCount> read(Application& application) const;
    static bool isOn(const wxString& value) { return value == "1"; }
    // One rule: whether its key exists, with its value; a rule without a
    // key reads as missing and its write does nothing.
    bool read(Application& application, Rule rule, wxString* value) const;
    bool write(Application& application, Rule rule, const wxString& value) const;
    // The name of the first rule in [first, last] that is on, or nullptr.
    // A report over many devices of one server reads the server-wide rules
    // (All, Hub) once and each device's own rules after them.
    const char* firstOn(Application& application, Rule first, Rule last) const;
    bool anyOn(Application& application) const;

private:
    std::array<Entry, RuleCount> entries;
};
