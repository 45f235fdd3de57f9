/*
 * Finds the state folder from the environment, creates what is missing and checks owner and mode
 * before giving out a path. platformRoot and reachableRoot both run checkedRoot and differ only in
 * whether a folder owned by uid 0 passes; platformPath builds on platformRoot and repeats creation
 * and check for the folders below it. No result is cached, so a later call examines the folders
 * again. A failure goes through refuse, which keeps the reason under a mutex, and reaches the
 * caller as an empty string.
 */
#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
std::mutex refusalMutex;
std::string lastRefusal;

bool refuse(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(refusalMutex);
    // Only a reason equal to the previous one is kept quiet; two alternating reasons are printed
    // each time.
    if (reason != lastRefusal)
        std::fprintf(stderr, "zrclient: %s\n", reason.c_str());
    lastRefusal = reason;
    return false;
}

bool makeFolder(const std::string& path)
{
    // EEXIST is also reported for a file or link of that name, so for the root and the folders
    // below it trustedFolder must follow.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    return refuse("the folder " + path + " of the platform layer cannot be created: " + std::strerror(errno));
}

// A folder the layer keeps its state in: the root (a link to it is allowed,
// the folder it leads to is checked) or a folder inside it (no link). With
// `rootMayOwn`, a folder of root is trusted too.
bool trustedFolder(const std::string& path, bool isRoot, bool rootMayOwn = false)
{
    struct stat info { };
    int result = isRoot ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    const std::string what = std::string(isRoot ? "the platform root " : "the platform folder ") + path;
    if (result != 0)
        return refuse(what + " cannot be examined: " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return refuse(what + " is refused: it is not a folder");
    if (info.st_uid != ::geteuid() && !(rootMayOwn && info.st_uid == 0))
        return refuse(what + " is refused: it belongs to uid " + std::to_string(info.st_uid) +
                      ", not to this user (uid " + std::to_string(::geteuid()) + ")");
    // Mode 0775 has the group write bit 0020 and is refused, while 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return refuse(what + " is refused: group or others may write it (mode " + mode + ")");
    }
    return true;
}

// The folders above the root are the user's business; they are only made
// when missing.
bool makeParents(const std::string& root)
{
    // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a" and "/a/b", and
    // checkedRoot makes "/a/b/c" itself.
    for (size_t pos = root.find('/', 1); pos != std::string::npos; pos = root.find('/', pos + 1)) {
        if (!makeFolder(root.substr(0, pos)))
            return false;
    }
    return true;
}

std::string configuredRoot()
{
    // A variable that is set but empty counts as unset.
    if (const char* given = std::getenv("ZR_PLATFORM_ROOT"); given && *given)
        return given;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/zrclient";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/zrclient";
    return std::string();
}
} // namespace

namespace {
std::string checkedRoot(bool rootMayOwn)
{
    std::string root = configuredRoot();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty()) {
        refuse("there is no platform root: none of ZR_PLATFORM_ROOT, XDG_STATE_HOME and HOME is set");
        return std::string();
    }
    if (!makeParents(root) || !makeFolder(root) || !trustedFolder(root, true, rootMayOwn))
        return std::string();
    return root;
}
} // namespace

std::string platformRoot()
{
    return checkedRoot(false);
}

std::string reachableRoot()
{
    return checkedRoot(true);
}

std::string platformPath(const std::string& relative)
{
    std::string root = platformRoot();
    if (root.empty())
        return std::string();
    std::string full = root + "/" + relative;
    // Each folder between the root and the last name, made and checked.
    for (size_t pos = full.find('/', root.size() + 1); pos != std::string::npos; pos = full.find('/', pos + 1)) {
        // For "locks/a.lock" this is the folder "locks" under the root; the last name is neither
        // made nor examined.
        std::string folder = full.substr(0, pos);
        // A doubled slash yields a prefix ending in "/", whose folder has already been handled.
        if (folder.back() == '/')
            continue;
        if (!makeFolder(folder) || !trustedFolder(folder, false))
            return std::string();
    }
    return full;
}

std::string platformRootError()
{
    std::lock_guard<std::mutex> lock(refusalMutex);
    return lastRefusal;
}

} // namespace platform
