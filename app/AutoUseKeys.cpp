/*
 * Works out which configuration keys can switch a device to automatic use, and reads and writes
 * them. A server's identity goes through qualifiedHubName first, which gives an empty text when
 * the identity cannot be part of a key. The constructor then leaves the four keys that contain the
 * hub name empty, and reading or writing an empty key fails without touching the configuration.
 * The "all" rule does not depend on the server and keeps working.
 */
#include "app/AutoUseKeys.h"

#include "app/interface/Application.h"
#include "app/interface/ConfigKeys.h"

#include <wx/log.h>

namespace {
// A key built only when the server's identity could be used.
wxString hubKey(const wxString& hubName, const wxString& suffix)
{
    return hubName.empty() ? wxString() : cfg::AutoSharePrefix + hubName + suffix;
}

// Log texts show a refused identity escaped, so that it cannot forge lines.
wxString printable(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        if (c.IsAscii() && c.GetValue() >= 0x20 && c.GetValue() < 0x7f)
            out << c;
        else
            out << wxString::Format("\\x%02x", unsigned(c.GetValue() & 0xff));
    }
    return out;
}
} // namespace

bool isSafeKeyText(const wxString& text)
{
    // "." and ".." would pass the character test below, but in a configuration path they are steps
    // between groups, not names.
    if (text.empty() || text == "." || text == "..")
        return false;
    for (wxUniChar c : text) {
        if (!c.IsAscii())
            return false;
        const char a = static_cast<char>(c.GetValue());
        const bool letterOrDigit = (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9');
        // This also refuses "/", which separates groups in a configuration path, and "|", which
        // joins the two parts of a hub name and so cannot occur inside either.
        if (!letterOrDigit && a != '.' && a != '-' && a != '_')
            return false;
    }
    return true;
}

wxString qualifiedHubName(const Application& application, const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName)
{
    const wxString& base = application.qualifyByName ? serverName : serverSerial;
    const bool withInterface = application.qualifyByInterface && !interfaceName.empty();
    // The parts are tested one by one because the joined text would fail on its own "|". An empty
    // interface name is not an error: the name is then the base alone.
    if (!isSafeKeyText(base) || (withInterface && !isSafeKeyText(interfaceName))) {
        wxLogError("Server identity \"%s\" cannot name configuration keys; its automatic use, hooks and "
                   "stored passwords are not used",
                   printable(withInterface ? base + "|" + interfaceName : base));
        return wxString();
    }
    wxString name = base;
    // "srv1" with interface "eth0" gives "srv1|eth0".
    if (withInterface)
        name << "|" << interfaceName;
    return name;
}

AutoUseKeys::AutoUseKeys(const wxString& hubName, uint16_t idProduct, uint16_t idVendor, uint32_t address)
    : entries{{
          {"all", cfg::AutoShareAll},
          {"server", hubKey(hubName, wxString())},
          {"devicePort", hubKey(hubName, wxString::Format(".%d.%d.%u", int(idProduct), int(idVendor), address))},
          {"device", hubKey(hubName, wxString::Format(".%d.%d", int(idProduct), int(idVendor)))},
          {"port", hubKey(hubName, wxString::Format(".%u", address))},
      }}
{ }

std::array<wxString, AutoUseKeys::RuleCount> AutoUseKeys::read(Application& application) const
{
    std::array<wxString, RuleCount> values;
    for (size_t rule = 0; rule < RuleCount; ++rule) {
        // Cleared on failure, so a key that is missing or empty counts as off whatever the failed
        // read left behind.
        if (!read(application, static_cast<Rule>(rule), &values[rule]))
            values[rule].clear();
    }
    return values;
}

bool AutoUseKeys::read(Application& application, Rule rule, wxString* value) const
{
    const wxString& path = entries[rule].key;
    return !path.empty() && application.configReadString(path, value);
}

bool AutoUseKeys::write(Application& application, Rule rule, const wxString& value) const
{
    const wxString& path = entries[rule].key;
    return !path.empty() && application.configWriteString(path, value);
}

const char* AutoUseKeys::ruleInForce(Application& application) const
{
    std::array<wxString, RuleCount> values = read(application);
    // The lowest index wins: with both "server" and "port" set to 1 the answer is "server".
    for (size_t rule = 0; rule < RuleCount; ++rule) {
        if (isOn(values[rule]))
            return entries[rule].name;
    }
    return "not-set";
}

bool AutoUseKeys::anyOn(Application& application) const
{
    for (const wxString& value : read(application)) {
        if (isOn(value))
            return true;
    }
    return false;
}
