#pragma once
// The stand-in of the system registry's keys that the driver removal reads
// (the uninstall entries of installed software), kept under the platform
// root: a key is a folder under registry/HKLM/ (a key path's "\" become
// folders), its values are the lines "<type> <name>=<data>" of the file
// ".values" in it. Keys are walked by index in name order, values in file
// order, as the system's enumeration walks them. A missing key is 2, a path
// with an empty, "." or ".." part is 87.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace regtype {
inline constexpr uint32_t String = 1;       // REG_SZ
inline constexpr uint32_t ExpandString = 2; // REG_EXPAND_SZ
inline constexpr uint32_t Dword = 4;        // REG_DWORD (data kept as text)
} // namespace regtype

struct RegistryValue {
    std::string name;
    uint32_t type = regtype::String;
    std::string data;
};

class RegistryKey {
public:
    // The key at a path below HKEY_LOCAL_MACHINE, or null and the error.
    static std::unique_ptr<RegistryKey> open(const std::string& path, uint32_t* error);
    // Creates the key (and the keys above it) with exactly these values.
    static bool write(const std::string& path, const std::vector<RegistryValue>& values);
    // Removes the key with its subkeys; true when it is gone.
    static bool remove(const std::string& path);

    uint32_t valueCount() const { return static_cast<uint32_t>(values.size()); }
    uint32_t subkeyCount() const { return static_cast<uint32_t>(subkeys.size()); }
    // 0, 259 past the end, or 234 (more data) for data above 16,384 bytes.
    uint32_t value(uint32_t index, RegistryValue* out) const;
    // 0, or 259 past the end.
    uint32_t subkey(uint32_t index, std::string* name) const;

private:
    RegistryKey() = default;
    std::vector<RegistryValue> values;
    std::vector<std::string> subkeys;
};

} // namespace platform
