/*
 * Turns a server's identity into a checked hub text and, with a device's ids and address, into
 * five configuration key paths, then reads, writes and searches those keys. The identity is
 * checked once, in qualifiedHubName; a refused or missing one becomes an empty text, which hubKey
 * turns into empty paths that read and write skip. So callers need no check of their own before
 * asking about a rule.
 */
#include "engine/AutoUseKeys.h"

#include "engine/ConnectionStateTable.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "foundation/ConfigKeyPart.h"
#include "payloads/ConnectionEvent.h"

#include <wx/log.h>

namespace {
// The reports build these keys for every device they list, so the texts are
// put together from wide characters: a narrow literal or a formatted print
// would go through the locale's conversion each time.
const wxString& autoSharePrefix()
{
    // Converted once on first use and then shared by later calls.
    static const wxString prefix(cfg::AutoSharePrefix);
    return prefix;
}

// A key built only when the server's identity could be used.
wxString hubKey(const wxString& hubName, const wxString& suffix)
{
    return hubName.empty() ? wxString() : autoSharePrefix() + hubName + suffix;
}

// "." and the decimal digits of value.
wxString dotted(uint32_t value)
{
    wchar_t text[12];
    // Digits are written backwards from the end of the buffer: 1133 gives 3, 3, 1, 1 and then the
    // dot, so the text is ".1133". Ten digits and the dot need 11 of the 12 places. The loop tests
    // at its end so that 0 still gives ".0".
    wchar_t* end = text + sizeof text / sizeof text[0];
    wchar_t* p = end;
    do {
        *--p = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    *--p = L'.';
    return wxString(p, static_cast<size_t>(end - p));
}

// Log texts show a refused identity escaped, so that it cannot forge lines.
wxString printable(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        // A line feed comes out as "\x0a"; above 0xff only the low byte is shown.
        if (c.IsAscii() && c.GetValue() >= 0x20 && c.GetValue() < 0x7f)
            out << c;
        else
            out << wxString::Format("\\x%02x", unsigned(c.GetValue() & 0xff));
    }
    return out;
}
} // namespace

wxString hubNameOf(const Application& application, const ConnectionState* record)
{
    const ConnectionEvent* connection = record ? record->connectionEvent.get() : nullptr;
    if (!connection)
        return wxString();
    return qualifiedHubName(application, connection->serverName, connection->serverSerial, connection->interfaceName);
}

wxString qualifiedHubName(const Application& application, const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName)
{
    const wxString& base = application.qualifyByName ? serverName : serverSerial;
    const bool withInterface = application.qualifyByInterface && !interfaceName.empty();
    // Tested before the key check, so that a server without an identity yet causes no error line.
    if (base.empty())
        return wxString();
    // The interface name is checked only when it becomes part of the text.
    if (!isConfigKeyPart(base) || (withInterface && !isConfigKeyPart(interfaceName))) {
        wxLogError("Server identity \"%s\" cannot name configuration keys; its automatic use, hooks and "
                   "stored passwords are not used",
                   printable(withInterface ? base + "|" + interfaceName : base));
        return wxString();
    }
    wxString name = base;
    if (withInterface)
        name << "|" << interfaceName;
    return name;
}

AutoUseKeys::AutoUseKeys(const wxString& hubName, uint16_t idProduct, uint16_t idVendor, uint32_t address)
{
    const wxString device = dotted(idProduct) + dotted(idVendor);
    const wxString port = dotted(address);
    entries = {{
        {ruleName(All), cfg::AutoShareAll},
        {ruleName(Hub), hubKey(hubName, wxString())},
        {ruleName(DevicePort), hubKey(hubName, device + port)},
        {ruleName(Device), hubKey(hubName, device)},
        {ruleName(Port), hubKey(hubName, port)},
    }};
}

const char* AutoUseKeys::ruleName(Rule rule)
{
    static const char* const names[RuleCount] = {"all", "server", "devicePort", "device", "port"};
    return names[rule];
}

std::array<wxString, AutoUseKeys::RuleCount> AutoUseKeys::read(Application& application) const
{
    std::array<wxString, RuleCount> values;
    for (size_t rule = 0; rule < RuleCount; ++rule) {
        // A failed read is cleared, so nothing left in the value passes for a setting.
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

const char* AutoUseKeys::firstOn(Application& application, Rule first, Rule last) const
{
    // Both ends are included, and a rule without a key fails its read and is passed over.
    for (size_t rule = first; rule <= size_t(last); ++rule) {
        wxString value;
        if (read(application, static_cast<Rule>(rule), &value) && isOn(value))
            return entries[rule].name;
    }
    return nullptr;
}

bool AutoUseKeys::anyOn(Application& application) const
{
    return firstOn(application, All, Port) != nullptr;
}
