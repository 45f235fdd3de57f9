/*
 * Maps key paths onto folders under the platform root and reads or writes the values file inside
 * them. Opening a key takes a snapshot of its values and subkey names, and the index lookups
 * answer from that snapshot without going back to the disk. Writing and removing act on the
 * folders directly, so a key that is already open does not show the change.
 */
#include "platform/RegistryKey.h"

#include "platform/DeviceErrors.h"
#include "platform/PlatformRoot.h"
#include "platform/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr uint32_t kMoreData = 234;
// Data of 16,383 bytes is still handed out; 16,384 is refused.
constexpr size_t kDataLimit = 16384;
const char* const kValuesFile = ".values";

// The folder of a key path, or empty when the path has a part that could
// leave the registry's folder.
std::string keyFolder(const std::string& path)
{
    std::string folder = platformRoot() + "/registry/HKLM";
    std::istringstream in(path);
    std::string part;
    bool any = false;
    while (std::getline(in, part, '\\')) {
        // A "/" inside a part would add a folder level of its own. One trailing backslash passes,
        // since getline yields no part after it; a leading or doubled one gives an empty part and
        // is refused.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            return std::string();
        folder += "/" + part;
        any = true;
    }
    return any ? folder : std::string();
}

bool isRealFolder(const std::string& path)
{
    // lstat does not follow links, so a link to a folder does not count as a folder.
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool parseValue(const std::string& line, RegistryValue* out)
{
    auto blank = line.find(' ');
    // The first "=" after the blank ends the name: "1 Path=a=b" gives type 1, name "Path" and data
    // "a=b".
    auto equals = line.find('=', blank == std::string::npos ? 0 : blank);
    if (blank == std::string::npos || equals == std::string::npos)
        return false;
    char* end = nullptr;
    unsigned long type = std::strtoul(line.c_str(), &end, 10);
    // The number must reach right up to the blank, so "1x Path=a" is refused.
    if (end != line.c_str() + blank)
        return false;
    out->type = static_cast<uint32_t>(type);
    out->name = line.substr(blank + 1, equals - blank - 1);
    out->data = line.substr(equals + 1);
    return true;
}

bool makeFolders(const std::string& folder)
{
    std::string root = platformRoot();
    // Starts behind the root, which must exist already, and makes one level at each "/" and at the
    // end.
    for (size_t at = root.size() + 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        std::string prefix = folder.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // EEXIST also comes for a file or a link of that name; neither may serve as a level.
        if (!isRealFolder(prefix))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<RegistryKey> RegistryKey::open(const std::string& path, uint32_t* error)
{
    std::string folder = keyFolder(path);
    if (folder.empty()) {
        *error = winerr::InvalidParameter;
        return nullptr;
    }
    if (!isRealFolder(folder)) {
        *error = winerr::FileNotFound;
        return nullptr;
    }
    std::unique_ptr<RegistryKey> key(new RegistryKey);
    std::ifstream in(folder + "/" + kValuesFile);
    std::string line;
    while (std::getline(in, line)) {
        RegistryValue value;
        if (parseValue(line, &value))
            key->values.push_back(value);
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            // The leading dot rules out ".", ".." and the values file.
            if (name[0] != '.' && isRealFolder(folder + "/" + name))
                key->subkeys.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order, but callers walk the subkeys by index in name order.
    std::sort(key->subkeys.begin(), key->subkeys.end());
    *error = winerr::Success;
    return key;
}

bool RegistryKey::write(const std::string& path, const std::vector<RegistryValue>& values)
{
    std::string folder = keyFolder(path);
    if (folder.empty() || !makeFolders(folder))
        return false;
    std::string text;
    for (const auto& value : values) {
        // parseValue would cut such a name at its "=", and a newline would begin another line. The
        // folders exist by now, but the values file is still untouched.
        if (value.name.find_first_of("=\n") != std::string::npos || value.data.find('\n') != std::string::npos)
            return false;
        text += std::to_string(value.type) + " " + value.name + "=" + value.data + "\n";
    }
    return replaceFile(folder + "/" + kValuesFile, text);
}

bool RegistryKey::remove(const std::string& path)
{
    std::string folder = keyFolder(path);
    return !folder.empty() && removeFolderTree(folder);
}

uint32_t RegistryKey::value(uint32_t index, RegistryValue* out) const
{
    if (index >= values.size())
        return winerr::NoMoreItems;
    if (values[index].data.size() >= kDataLimit)
        return kMoreData;
    *out = values[index];
    return winerr::Success;
}

uint32_t RegistryKey::subkey(uint32_t index, std::string* name) const
{
    if (index >= subkeys.size())
        return winerr::NoMoreItems;
    *name = subkeys[index];
    return winerr::Success;
}

} // namespace platform
