#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {
namespace {
void makeFolders(const std::string& path)
{
    for (size_t pos = 1; pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string prefix = path.substr(0, pos);
        if (!prefix.empty())
            ::mkdir(prefix.c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}
} // namespace

std::string platformRoot()
{
    std::string root;
    if (const char* given = std::getenv("ZR_PLATFORM_ROOT"); given && *given)
        root = given;
    else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        root = std::string(state) + "/zrclient";
    else if (const char* home = std::getenv("HOME"); home && *home)
        root = std::string(home) + "/.local/state/zrclient";
    else
        root = "/tmp/zrclient";
    makeFolders(root);
    return root;
}

std::string platformPath(const std::string& relative)
{
    std::string full = platformRoot() + "/" + relative;
    auto slash = full.rfind('/');
    if (slash != std::string::npos)
        makeFolders(full.substr(0, slash));
    return full;
}

} // namespace platform
