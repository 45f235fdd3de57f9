#include "engine/AutoUseSnapshot.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"

#include <utility>
#include <vector>

namespace {
// The configuration compares key names without regard to letter case: the
// snapshot keeps and builds them in lower case.
std::string comparedForm(const wxString& key)
{
    // The converted text lives in the string it came from: keep that alive.
    const wxString lower = key.Lower();
    const wxScopedCharBuffer utf8 = lower.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void appendDotted(std::string& out, uint32_t value)
{
    char digits[11];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.push_back('.');
    out.append(p, static_cast<size_t>(end - p));
}
} // namespace

AutoUseSnapshot::AutoUseSnapshot(Application& app) : application(app), allKey(comparedForm(cfg::AutoShareAll))
{
    std::vector<std::pair<wxString, wxString>> entries;
    listed = application.configReadGroup(cfg::AutoShareGroup, &entries);
    for (const auto& entry : entries)
        if (AutoUseKeys::isOn(entry.second))
            on.insert(comparedForm(entry.first));
}

AutoUseSnapshot::Server AutoUseSnapshot::server(const wxString& hubName) const
{
    Server out;
    out.hub = hubName;
    if (hubName.empty())
        return out;
    out.keyStart = comparedForm(cfg::AutoSharePrefix + hubName);
    for (const std::string& key : on)
        if (key.compare(0, out.keyStart.size(), out.keyStart) == 0)
            out.anyOn = true;
    return out;
}

const char* AutoUseSnapshot::firstOn(const Server& s, AutoUseKeys::Rule first, AutoUseKeys::Rule last,
                                     uint16_t idProduct, uint16_t idVendor, uint32_t address) const
{
    if (!listed)
        return AutoUseKeys(s.hub, idProduct, idVendor, address).firstOn(application, first, last);
    for (int rule = first; rule <= last; ++rule)
        if (ruleOn(s, static_cast<AutoUseKeys::Rule>(rule), idProduct, idVendor, address))
            return AutoUseKeys::ruleName(static_cast<AutoUseKeys::Rule>(rule));
    return nullptr;
}

bool AutoUseSnapshot::ruleOn(const Server& s, AutoUseKeys::Rule rule, uint16_t idProduct, uint16_t idVendor,
                             uint32_t address) const
{
    if (rule == AutoUseKeys::All)
        return on.count(allKey) != 0;
    // An empty identity has no keys but "all"; a server none of whose keys
    // is on needs no key built.
    if (!s.anyOn)
        return false;
    std::string key = s.keyStart;
    if (rule == AutoUseKeys::DevicePort || rule == AutoUseKeys::Device) {
        appendDotted(key, idProduct);
        appendDotted(key, idVendor);
    }
    if (rule == AutoUseKeys::DevicePort || rule == AutoUseKeys::Port)
        appendDotted(key, address);
    return on.count(key) != 0;
}
