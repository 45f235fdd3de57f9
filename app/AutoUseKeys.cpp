#include "app/AutoUseKeys.h"

#include "app/interface/Application.h"
#include "app/interface/ConfigKeys.h"

wxString qualifiedHubName(const Application& application, const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName)
{
    wxString name = application.qualifyByName ? serverName : serverSerial;
    if (application.qualifyByInterface && !interfaceName.empty())
        name << "|" << interfaceName;
    return name;
}

AutoUseKeys::AutoUseKeys(const wxString& hubName, uint16_t idProduct, uint16_t idVendor, uint32_t address)
    : entries{{
          {"all", cfg::AutoShareAll},
          {"server", wxString::Format("%s%s", cfg::AutoSharePrefix, hubName)},
          {"devicePort", wxString::Format("%s%s.%d.%d.%u", cfg::AutoSharePrefix, hubName, int(idProduct),
                                          int(idVendor), address)},
          {"device", wxString::Format("%s%s.%d.%d", cfg::AutoSharePrefix, hubName, int(idProduct), int(idVendor))},
          {"port", wxString::Format("%s%s.%u", cfg::AutoSharePrefix, hubName, address)},
      }}
{
}

std::array<wxString, AutoUseKeys::RuleCount> AutoUseKeys::read(Application& application) const
{
    std::array<wxString, RuleCount> values;
    for (size_t rule = 0; rule < RuleCount; ++rule) {
        if (!application.configReadString(entries[rule].key, &values[rule]))
            values[rule].clear();
    }
    return values;
}

const char* AutoUseKeys::ruleInForce(Application& application) const
{
    std::array<wxString, RuleCount> values = read(application);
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
