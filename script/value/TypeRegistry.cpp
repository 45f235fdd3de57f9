/*
 * Maps type ids to names and finds the way between related host types. An id is an index into
 * names_: the built-in types take the slots of their enum values and host types are appended from
 * kFirstHostType on. Base relations form a graph that upPath searches from derived to base;
 * related asks whether a path exists in either direction, and cast applies the pointer conversions
 * along it.
 */
#include "script/value/TypeRegistry.h"

#include "script/ScriptError.h"

namespace script {

namespace {

struct Alias {
    std::string_view name;
    Type type;
};

// The first spelling of each type is the one type_name gives.
constexpr Alias kBuiltinNames[] = {
    {"undefined", Type::Undef},   {"void", Type::Void},
    {"bool", Type::Bool},         {"char", Type::Char},
    {"int", Type::Int},           {"uint32_t", Type::UInt},
    {"int64_t", Type::Long},      {"long long", Type::LongLong},
    {"size_t", Type::ULong},      {"float", Type::Float},
    {"double", Type::Double},     {"long double", Type::LongDouble},
    {"string", Type::String},     {"Vector", Type::Vector},
    {"Map", Type::Map},           {"Pair", Type::Pair},
    {"Function", Type::Function}, {"exception", Type::Error},
    {"Object", Type::Native},
};

constexpr Alias kAliases[] = {
    {"unsigned int", Type::UInt},   {"unsigned_int", Type::UInt},  {"int32_t", Type::Int},
    {"long", Type::Long},           {"long_long", Type::LongLong}, {"unsigned long", Type::ULong},
    {"unsigned_long", Type::ULong}, {"uint64_t", Type::ULong},     {"long_double", Type::LongDouble},
    {"std::string", Type::String},
};

// Bounds the recursion of upPath, which relations forming a cycle would otherwise keep going.
constexpr int kMaxRelationDepth = 64;

} // namespace

// The slots between the last built-in type and kFirstHostType stay empty strings.
TypeRegistry::TypeRegistry() : names_(kFirstHostType)
{
    for (const auto& a : kBuiltinNames)
        names_[static_cast<size_t>(a.type)] = std::string(a.name);
}

TypeId TypeRegistry::hostType(std::type_index type)
{
    auto it = host_.find(type);
    if (it != host_.end())
        return it->second;
    // Taken before the name is appended, so that the id is the index of the new slot.
    auto id = static_cast<TypeId>(names_.size());
    names_.emplace_back(type.name());
    host_.emplace(type, id);
    return id;
}

bool TypeRegistry::findHostType(std::type_index type, TypeId& id) const
{
    auto it = host_.find(type);
    if (it == host_.end())
        return false;
    id = it->second;
    return true;
}

void TypeRegistry::setName(TypeId id, const std::string& name)
{
    names_.at(id) = name;
}

const std::string& TypeRegistry::name(TypeId id) const
{
    static const std::string unknown = "unknown";
    return id < names_.size() ? names_[id] : unknown;
}

bool TypeRegistry::byName(std::string_view name, TypeId& id) const
{
    // Aliases come first, then names in id order: a built-in name wins over a host type's, and the
    // earlier of two host types with one name is found.
    for (const auto& a : kAliases) {
        if (a.name == name) {
            id = static_cast<TypeId>(a.type);
            return true;
        }
    }
    for (size_t i = 0; i < names_.size(); ++i) {
        // An empty name would otherwise match an unused slot.
        if (!names_[i].empty() && names_[i] == name) {
            id = static_cast<TypeId>(i);
            return true;
        }
    }
    return false;
}

void TypeRegistry::addBase(TypeId base, TypeId derived, PointerCast up, PointerCast down)
{
    relations_.push_back(Relation{base, derived, up, down});
}

// Depth-first search that leaves in path the relations from derived to base. A branch that fails
// removes its own entry, so path is unchanged when the result is false.
bool TypeRegistry::upPath(TypeId from, TypeId to, std::vector<const Relation*>& path, int depth) const
{
    if (from == to)
        return true;
    if (depth > kMaxRelationDepth)
        return false;
    for (const Relation& r : relations_) {
        if (r.derived != from)
            continue;
        path.push_back(&r);
        if (upPath(r.base, to, path, depth + 1))
            return true;
        path.pop_back();
    }
    return false;
}

bool TypeRegistry::related(TypeId from, TypeId to) const
{
    std::vector<const Relation*> path;
    return upPath(from, to, path, 0) || upPath(to, from, path, 0);
}

bool TypeRegistry::cast(TypeId from, TypeId to, void*& ptr) const
{
    std::vector<const Relation*> path;
    if (upPath(from, to, path, 0)) {
        for (const Relation* r : path)
            ptr = ptr ? r->up(ptr) : nullptr;
        return true;
    }
    path.clear();
    if (!upPath(to, from, path, 0))
        return false;
    // The path runs from the derived type up, so going down takes it backwards. With C derived
    // from B and B from A, casting A to C finds C-B, B-A and converts A to B first, then B to C.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!ptr)
            return true;
        if (!(*it)->down)
            return false;
        // ptr is overwritten at each step, so after a false result it may be null or point to a
        // type in between; use it only after true.
        ptr = (*it)->down(ptr);
        if (!ptr)
            return false;
    }
    return true;
}

} // namespace script
