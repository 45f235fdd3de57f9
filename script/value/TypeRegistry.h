#pragma once
// The names of types as scripts see them, the host types an engine knows and
// the base relations between them, with the pointer conversions that go with
// each relation (derived to base always; base to derived checked by the host
// type's own dynamic cast).

#include "script/value/Value.h"

#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace script {

using PointerCast = void* (*)(void*);

class TypeRegistry {
public:
    TypeRegistry();
    TypeId hostType(std::type_index type);
    // Only a type already known; false otherwise.
    bool findHostType(std::type_index type, TypeId& id) const;
    void setName(TypeId id, const std::string& name);
    const std::string& name(TypeId id) const;
    // A built-in or host type by a name or alias; false when none.
    bool byName(std::string_view name, TypeId& id) const;
    void addBase(TypeId base, TypeId derived, PointerCast up, PointerCast down);
    // Whether a registered relation leads from one host type to another.
    bool related(TypeId from, TypeId to) const;
    // Converts a host pointer between related types; false when the dynamic
    // type does not allow it. A null pointer converts to null.
    bool cast(TypeId from, TypeId to, void*& ptr) const;

private:
    struct Relation {
        TypeId base;
        TypeId derived;
        PointerCast up;
        PointerCast down;
    };
    bool upPath(TypeId from, TypeId to, std::vector<const Relation*>& path, int depth) const;

    std::vector<std::string> names_;
    std::unordered_map<std::type_index, TypeId> host_;
    std::vector<Relation> relations_;
};

} // namespace script
