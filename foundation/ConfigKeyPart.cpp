/*
 * Tests the text as a whole first, then character by character, stopping at the first one that
 * would alter a key's shape.
 */
#include "foundation/ConfigKeyPart.h"

#include "foundation/PrintableText.h"

namespace {
bool changesKeyShape(wxUniChar c)
{
    return c == '/' || c == '\\' || c == ',' || c == '=' || isControlCharacter(c);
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
