/*
 * Builds the string and pointer vectors for a spawn or exec, from the caller's texts and from this
 * process's environment.
 */
#include "platform/ExecVectors.h"

extern char** environ;

namespace platform {

std::vector<char*> execVector(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // An entry without '=' is compared whole, since substr then runs to its end.
        if (changes.find(entry.substr(0, entry.find('='))) == changes.end())
            out.push_back(entry);
    }
    for (const auto& [key, value] : changes)
        if (!value.empty())
            out.push_back(key + "=" + value);
    return out;
}

} // namespace platform
