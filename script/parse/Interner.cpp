/*
 * Gives each distinct name the next integer, which is also its index in names_, so ids run from
 * zero without gaps and never change.
 */
#include "script/parse/Interner.h"

namespace script {

int32_t Interner::intern(std::string_view name)
{
    std::string key(name);
    auto it = ids_.find(key);
    if (it != ids_.end())
        return it->second;
    auto id = static_cast<int32_t>(names_.size());
    names_.push_back(key);
    ids_.emplace(std::move(key), id);
    return id;
}

int32_t Interner::find(std::string_view name) const
{
    auto it = ids_.find(std::string(name));
    return it == ids_.end() ? -1 : it->second;
}

} // namespace script
