#include "foundation/ConfigKeyPart.h"

namespace {
bool isControl(wxUniChar c)
{
    const auto value = c.GetValue();
    return value < 0x20 || (value >= 0x7f && value < 0xa0);
}

bool changesKeyShape(wxUniChar c)
{
    return c == '/' || c == '\\' || c == ',' || c == '=' || isControl(c);
}
} // namespace

bool isConfigKeyPart(const wxString& text)
{
    if (text.empty() || text == "." || text.Contains(".."))
        return false;
    for (wxUniChar c : text) {
        if (changesKeyShape(c))
            return false;
    }
    return true;
}
