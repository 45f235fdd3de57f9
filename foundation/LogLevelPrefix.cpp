/*
 * Looks a level up in a short table and falls back to the INFO text. The returned pointer is to
 * static text, so callers never free it.
 */
#include "foundation/LogLevelPrefix.h"

#include <wx/log.h>

namespace {
struct PrefixOfLevel {
    unsigned level;
    const wxChar* prefix;
};

constexpr PrefixOfLevel kPrefixes[] = {
    {wxLOG_FatalError, wxS("FATAL :")},
    {wxLOG_Error, wxS("ERROR :")},
    {wxLOG_Warning, wxS("WARN  :")},
};

constexpr const wxChar* kOtherLevels = wxS("INFO  :");
} // namespace

const wxChar* logLevelPrefix(unsigned level)
{
    for (const auto& entry : kPrefixes)
        if (entry.level == level)
            return entry.prefix;
    return kOtherLevels;
}
