#pragma once
// Names as small integers: globals and functions are tables indexed by them,
// so a lookup at run time is an index, not a string hash.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace script {

class Interner {
public:
    int32_t intern(std::string_view name);
    // -1 when the name was never interned (a name given by a host at run time).
    int32_t find(std::string_view name) const;
    const std::string& name(int32_t id) const { return names_.at(static_cast<size_t>(id)); }
    size_t size() const { return names_.size(); }

private:
    std::unordered_map<std::string, int32_t> ids_;
    std::vector<std::string> names_;
};

} // namespace script
